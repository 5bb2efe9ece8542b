'use strict';
'require view';
'require rpc';
'require poll';
'require ui';

// Whether the router is signed in, as the watch's probe finds it, and the
// buttons that sign in and out through the init script. Refreshed every 10
// seconds while the page is open.
var callStatus = rpc.declare({ object: 'luci.connect', method: 'status' });
var callSignIn = rpc.declare({ object: 'luci.connect', method: 'sign_in' });
var callSignOut = rpc.declare({ object: 'luci.connect', method: 'sign_out' });

// What the init script's sign_in exit status means.
var SIGN_IN_RESULTS = {
	0: _('Signed in.'),
	75: _('The gateway was out of reach or gave no usable answer.'),
	77: _('The gateway refused the sign-in.'),
	78: _('Not enabled, or no user or password: nothing was sent.')
};

// A reply, or the error the plugin answered instead.
function answered(reply) {
	if (reply.error)
		throw new Error(reply.error);
	return reply;
}

function row(label, id) {
	return E('tr', { 'class': 'tr' }, [
		E('td', { 'class': 'td left', 'width': '33%' }, label),
		E('td', { 'class': 'td left', 'id': id }, '…')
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
		'connect-last-time': status.last ? status.last.time : ''
	};

	Object.keys(texts).forEach(function(id) {
		var cell = root.querySelector('#' + id);
		if (cell)
			cell.textContent = texts[id];
	});
	root.querySelectorAll('.connect-action').forEach(function(button) {
		button.disabled = !status.enabled;
	});
}

function refresh() {
	return callStatus().then(answered).then(function(status) { showStatus(document, status); });
}

return view.extend({
	load: function() {
		return callStatus().then(answered);
	},

	act: function(call, done, ev) {
		var button = ev.currentTarget;
		button.disabled = true;
		return call().then(answered).then(function(reply) {
			ui.addNotification(null, E('p', [
				done(reply.status), ' ', reply.last ? reply.last.line : ''
			]), 'info');
		}).catch(function(err) {
			ui.addNotification(null, E('p', _('The router did not answer: %s').format(err.message)), 'danger');
		}).then(refresh);
	},

	render: function(status) {
		var page = E([], [
			E('h2', _('Campus gateway')),
			E('table', { 'class': 'table' }, [
				row(_('This router'), 'connect-online'),
				row(_('The probe found'), 'connect-probe'),
				row(_('Enabled'), 'connect-enabled'),
				row(_('Keeping signed in'), 'connect-watch'),
				row(_('Last sign-in or sign-out'), 'connect-last'),
				row(_('At'), 'connect-last-time')
			]),
			E('div', { 'class': 'cbi-page-actions' }, [
				E('button', {
					'class': 'btn cbi-button cbi-button-apply connect-action',
					'click': ui.createHandlerFn(this, 'act', callSignIn, function(code) {
						return SIGN_IN_RESULTS[code] || _('The sign-in ended with status %d.').format(code);
					})
				}, _('Sign in now')),
				' ',
				E('button', {
					'class': 'btn cbi-button cbi-button-reset connect-action',
					'click': ui.createHandlerFn(this, 'act', callSignOut, function(code) {
						return code == 78 ? _('Not enabled: nothing was sent.') : _('Signed out; the watch stopped.');
					})
				}, _('Sign out'))
			])
		]);

		showStatus(page, status);
		poll.add(refresh, 10);
		return page;
	},

	handleSave: null,
	handleSaveApply: null,
	handleReset: null
});
