'use strict';
'require view';
'require rpc';
'require poll';
'require connect.failure as failure';

// The connector's and the watch's recent lines from the system log, newest
// last, refreshed every 10 seconds while the page is open, of every
// account or of the one chosen (the lines that name it: "account NAME: ");
// a call that failed is said under them, the lines kept as they were.
var callLog = rpc.declare({ object: 'luci.connect', method: 'log', reject: true });

// The accounts the lines name, in the order they first do.
function accountsIn(lines) {
	var names = [];
	lines.forEach(function(line) {
		var found = / account ([A-Za-z0-9_]+): /.exec(line);
		if (found && names.indexOf(found[1]) < 0)
			names.push(found[1]);
	});
	return names;
}

// Keeps the choice of account, adding any account newly named.
function offerAccounts(choice, lines) {
	accountsIn(lines).forEach(function(name) {
		if (!choice.querySelector('option[value="' + name + '"]'))
			choice.appendChild(E('option', { 'value': name }, [ name ]));
	});
}

function showLines(box, choice, lines) {
	var about = ' account ' + choice.value + ': ';
	var shown = choice.value ? lines.filter(function(line) { return line.indexOf(about) >= 0; }) : lines;
	box.value = shown.length ? shown.join('\n') : _('Nothing in the log yet.');
}

// Shows the lines of a reply, or why there is none (reply an error).
function show(box, choice, note, reply) {
	var failed = reply instanceof Error;
	if (!failed) {
		choice.lines = reply.lines;
		offerAccounts(choice, reply.lines);
		showLines(box, choice, reply.lines);
	}
	note.textContent = failed ?
		_('The log could not be had: %s').format(failure.reason(reply, _('see the log'))) : '';
}

function callLogOrFailure() {
	return callLog().then(failure.answered).catch(function(err) { return err; });
}

return view.extend({
	load: callLogOrFailure,

	render: function(reply) {
		var box = E('textarea', {
			'id': 'connect-log',
			'style': 'width:100%; font-family:monospace',
			'rows': 25,
			'readonly': 'readonly',
			'wrap': 'off'
		});
		var note = E('p', { 'id': 'connect-failure' }, [ '' ]);
		var choice = E('select', {
			'id': 'connect-account',
			'change': function() { showLines(box, choice, choice.lines || []); }
		}, [ E('option', { 'value': '' }, [ _('Every account') ]) ]);

		show(box, choice, note, reply);
		poll.add(function() { return callLogOrFailure().then(show.bind(null, box, choice, note)); }, 10);
		return E([], [ E('h2', [ _('Campus gateway: log') ]), E('p', [ _('Account: '), choice ]), box, note ]);
	},

	handleSave: null,
	handleSaveApply: null,
	handleReset: null
});
