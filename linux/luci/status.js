'use strict';
'require view';
'require rpc';
'require poll';
'require ui';
'require connect.failure as failure';

// Whether the router is signed in, as the watch's probe finds it, and the
// buttons that sign in and out through the init script, for a login that may
// change things (a read-only one sees them greyed out). Refreshed every 10
// seconds while the page is open. Every text from the router goes into the
// page as text, never as HTML.
var callStatus = rpc.declare({ object: 'luci.connect', method: 'status', reject: true });
var callSignIn = rpc.declare({ object: 'luci.connect', method: 'sign_in', reject: true });
var callSignOut = rpc.declare({ object: 'luci.connect', method: 'sign_out', reject: true });

// The init script's exit status is an action's verdict; the log's last line
// is only what the log says, which another run or the gateway's own text
// may have written.
var LOCK_RESULTS = {
	72: _('The lock\'s directory is not root\'s own: nothing was sent.'),
	73: _('Another sign-in or sign-out was under way and did not end within 30 s: nothing was sent.')
};

var SIGN_IN_RESULTS = Object.assign({
	0: _('Signed in.'),
	75: _('The gateway was out of reach or gave no usable answer.'),
	77: _('The gateway refused the sign-in.'),
	78: _('Not enabled, or no user or password: nothing was sent.')
}, LOCK_RESULTS);

var SIGN_OUT_RESULTS = Object.assign({
	0: _('Signed out; the watch stopped.'),
	78: _('Not enabled: nothing was sent.')
}, LOCK_RESULTS);

function signedIn(code) {
	return SIGN_IN_RESULTS[code] || _('The sign-in ended with status %d.').format(code);
}

function signedOut(code) {
	return SIGN_OUT_RESULTS[code] || _('The sign-out ended with status %d.').format(code);
}

// Whether this login may sign in and out: LuCI marks the view read-only
// for a login with only the read part of the page's access group.
function mayAct() {
	return L.hasViewPermission() === true;
}

function row(label, id) {
	return E('tr', { 'class': 'tr' }, [
		E('td', { 'class': 'td left', 'width': '33%' }, [ label ]),
		E('td', { 'class': 'td left', 'id': id }, [ '…' ])
	]);
}

// Puts status into the page's cells and buttons under root.
function showStatus(root, status) {
	var texts = {
		'connect-online': status.online ? _('Signed in') : _('Not signed in'),
		'connect-probe': status.probe,
		'connect-enabled': status.enabled ? _('Yes') : _('No (see Settings)'),
		'connect-watch': status.watch ? _('Running') : _('Not running'),
		'connect-last': status.last ? status.last.line : _('None in the log'),
		'connect-last-time': status.last ? status.last.time : '',
		'connect-failure': ''
	};

	Object.keys(texts).forEach(function(id) {
		var cell = root.querySelector('#' + id);
		if (cell)
			cell.textContent = texts[id];
	});
	root.querySelectorAll('.connect-action').forEach(function(button) {
		button.disabled = !status.enabled || !mayAct();
	});
}

// Shows what a status call brought: the status, or (reply an error) why
// there is none under the table, the rest left as it was.
function show(root, reply) {
	if (reply instanceof Error)
		root.querySelector('#connect-failure').textContent =
			_('The status could not be had: %s').format(failure.reason(reply, _('see the status')));
	else
		showStatus(root, reply);
}

function callStatusOrFailure() {
	return callStatus().then(failure.answered).catch(function(err) { return err; });
}

function refresh() {
	return callStatusOrFailure().then(show.bind(null, document));
}

return view.extend({
	load: callStatusOrFailure,

	act: function(call, verdict, deed, ev) {
		var button = ev.currentTarget;
		button.disabled = true;
		return call().then(failure.answered).then(function(reply) {
			ui.addNotification(null, [
				E('p', [ verdict(reply.status) ]),
				reply.last ? E('p', [ _('The log\'s last line, at %s: ').format(reply.last.time),
					E('q', [ reply.last.line ]) ]) : ''
			], reply.status == 0 ? 'info' : 'warning');
		}).catch(function(err) {
			ui.addNotification(null, E('p', [ failure.reason(err, deed) ]), 'danger');
		}).then(refresh);
	},

	render: function(status) {
		var page = E([], [
			E('h2', [ _('Campus gateway') ]),
			E('table', { 'class': 'table' }, [
				row(_('This router'), 'connect-online'),
				row(_('The probe found'), 'connect-probe'),
				row(_('Enabled'), 'connect-enabled'),
				row(_('Keeping signed in'), 'connect-watch'),
				row(_('The log\'s last line on signing in or out'), 'connect-last'),
				row(_('At'), 'connect-last-time')
			]),
			E('p', { 'id': 'connect-failure' }, [ '' ]),
			E('div', { 'class': 'cbi-page-actions' }, [
				E('button', {
					'class': 'btn cbi-button cbi-button-apply connect-action',
					'disabled': 'disabled',
					'click': ui.createHandlerFn(this, 'act', callSignIn, signedIn, _('sign in'))
				}, [ _('Sign in now') ]),
				' ',
				E('button', {
					'class': 'btn cbi-button cbi-button-reset connect-action',
					'disabled': 'disabled',
					'click': ui.createHandlerFn(this, 'act', callSignOut, signedOut, _('sign out'))
				}, [ _('Sign out') ])
			])
		]);

		show(page, status);
		poll.add(refresh, 10);
		return page;
	},

	handleSave: null,
	handleSaveApply: null,
	handleReset: null
});
