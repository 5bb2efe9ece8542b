'use strict';
'require view';
'require rpc';
'require poll';
'require ui';
'require connect.failure as failure';

// Each account's state: its interface, whether it is signed in, as its
// watch's probe through that interface finds it, whether its watch runs,
// whether it is within its hours, its last line in the log; and the
// buttons that sign it in and out through the init script, for a login
// that may change things (a read-only one sees them greyed out). Refreshed
// every 10 seconds while the page is open. Every text from the router goes
// into the page as text, never as HTML.
var callStatus = rpc.declare({ object: 'luci.connect', method: 'status', reject: true });
var callSignIn = rpc.declare({ object: 'luci.connect', method: 'sign_in', params: [ 'account' ],
	reject: true });
var callSignOut = rpc.declare({ object: 'luci.connect', method: 'sign_out', params: [ 'account' ],
	reject: true });

// The init script's exit status is an action's verdict; the log's last line
// is only what the log says, which another run or the gateway's own text
// may have written.
var LOCK_RESULTS = {
	72: _('The lock\'s directory is not root\'s own: nothing was sent.'),
	73: _('Another sign-in or sign-out was under way and did not end within 30 s: nothing was sent.')
};

var SIGN_IN_RESULTS = Object.assign({
	0: _('Signed in.'),
	75: _('The gateway or the interface was out of reach or gave no usable answer.'),
	77: _('The gateway refused the sign-in.'),
	78: _('Not enabled, or no user or password: nothing was sent.')
}, LOCK_RESULTS);

var SIGN_OUT_RESULTS = Object.assign({
	0: _('Signed out; the watch stopped.'),
	78: _('Not enabled: nothing was sent.')
}, LOCK_RESULTS);

// The cells of an account's row: [name, heading].
var CELLS = [
	[ 'online', _('State') ],
	[ 'probe', _('The probe found') ],
	[ 'interface', _('Interface') ],
	[ 'enabled', _('Enabled') ],
	[ 'watch', _('Keeping signed in') ],
	[ 'hours', _('Hours') ],
	[ 'last', _('The log\'s last line on signing in or out') ],
	[ 'last-time', _('At') ]
];

// The cells whose text may be one long word (a URL): broken anywhere, else
// the table would run out of the page.
var WRAPPED = {
	'probe': 'overflow-wrap:anywhere'
};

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

function hoursText(hours) {
	if (hours.error != null)
		return _('Refused: %s').format(hours.error);
	if (hours.open)
		return hours.until ? _('Within them, until %s').format(hours.until) : _('Always');
	return _('Outside them, until %s').format(hours.from);
}

function interfaceText(status) {
	return status.device != null ? '%s (%s)'.format(status.interface, status.device) :
		_('%s (not up)').format(status.interface);
}

// What each cell of an account's row shows.
function texts(status) {
	return {
		'online': status.online ? _('Signed in') : _('Not signed in'),
		'probe': status.probe,
		'interface': interfaceText(status),
		'enabled': status.enabled ? _('Yes') : _('No (see Settings)'),
		'watch': status.watch ? _('Running') : _('Not running'),
		'hours': hoursText(status.hours),
		'last': status.last ? status.last.line : _('None in the log'),
		'last-time': status.last ? status.last.time : ''
	};
}

// The id of an account's cell: account names are letters, digits and _.
function cellId(account, name) {
	return 'connect-' + account + '-' + name;
}

// Puts one account's status into its row and buttons under root.
function showAccount(root, status) {
	var shown = texts(status);
	Object.keys(shown).forEach(function(name) {
		var cell = root.querySelector('#' + cellId(status.account, name));
		if (cell)
			cell.textContent = shown[name];
	});
	root.querySelectorAll('.connect-action[data-account="' + status.account + '"]').forEach(function(button) {
		button.disabled = !status.enabled || !mayAct();
	});
}

// Shows what a status call brought: each account's status, or (reply an
// error) why there is none under the table, the rest left as it was.
function show(root, reply) {
	var note = root.querySelector('#connect-failure');
	if (reply instanceof Error) {
		note.textContent = _('The status could not be had: %s').format(failure.reason(reply, _('see the status')));
		return;
	}
	note.textContent = '';
	reply.accounts.forEach(function(status) { showAccount(root, status); });
}

function callStatusOrFailure() {
	return callStatus().then(failure.answered).catch(function(err) { return err; });
}

function refresh() {
	return callStatusOrFailure().then(show.bind(null, document));
}

return view.extend({
	load: callStatusOrFailure,

	act: function(call, verdict, deed, account, ev) {
		var button = ev.currentTarget;
		button.disabled = true;
		return call(account).then(failure.answered).then(function(reply) {
			ui.addNotification(null, [
				E('p', [ _('%s: %s').format(account, verdict(reply.status)) ]),
				reply.last ? E('p', [ _('The log\'s last line, at %s: ').format(reply.last.time),
					E('q', [ reply.last.line ]) ]) : ''
			], reply.status == 0 ? 'info' : 'warning');
		}).catch(function(err) {
			ui.addNotification(null, E('p', [ _('%s: %s').format(account, failure.reason(err, deed)) ]), 'danger');
		}).then(refresh);
	},

	button: function(account, label, call, verdict, deed, kind) {
		return E('button', {
			'class': 'btn cbi-button ' + kind + ' connect-action',
			'data-account': account,
			'disabled': 'disabled',
			'click': ui.createHandlerFn(this, 'act', call, verdict, deed, account)
		}, [ label ]);
	},

	row: function(account) {
		return E('tr', { 'class': 'tr', 'id': 'connect-' + account }, [
			E('td', { 'class': 'td left' }, [ account ])
		].concat(CELLS.map(function(cell) {
			return E('td', { 'class': 'td left', 'id': cellId(account, cell[0]),
				'style': WRAPPED[cell[0]] }, [ '…' ]);
		})).concat([
			E('td', { 'class': 'td right' }, [
				this.button(account, _('Sign in now'), callSignIn, signedIn, _('sign in'),
					'cbi-button-apply'),
				' ',
				this.button(account, _('Sign out'), callSignOut, signedOut, _('sign out'),
					'cbi-button-reset')
			])
		]));
	},

	render: function(status) {
		var accounts = status instanceof Error ? [] :
			status.accounts.map(function(each) { return each.account; });
		var page = E([], [
			E('h2', [ _('Campus gateway') ]),
			accounts.length || status instanceof Error ? '' : E('p', [ _('No account yet (see Settings).') ]),
			E('table', { 'class': 'table' }, [
				E('tr', { 'class': 'tr table-titles' }, [ E('th', { 'class': 'th' }, [ _('Account') ]) ]
					.concat(CELLS.map(function(cell) { return E('th', { 'class': 'th' }, [ cell[1] ]); }))
					.concat([ E('th', { 'class': 'th' }, [ '' ]) ]))
			].concat(accounts.map(this.row, this))),
			E('p', { 'id': 'connect-failure' }, [ '' ])
		]);

		show(page, status);
		poll.add(refresh, 10);
		return page;
	},

	handleSave: null,
	handleSaveApply: null,
	handleReset: null
});
