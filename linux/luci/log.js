'use strict';
'require view';
'require rpc';
'require poll';
'require connect.failure as failure';

// The connector's and the watch's recent lines from the system log, newest
// last, refreshed every 10 seconds while the page is open; a call that
// failed is said under them, the lines kept as they were.
var callLog = rpc.declare({ object: 'luci.connect', method: 'log', reject: true });

function showLines(box, reply) {
	box.value = reply.lines.length ? reply.lines.join('\n') : _('Nothing in the log yet.');
}

// Shows the lines of a reply, or why there is none (reply an error).
function show(box, note, reply) {
	var failed = reply instanceof Error;
	if (!failed)
		showLines(box, reply);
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

		show(box, note, reply);
		poll.add(function() { return callLogOrFailure().then(show.bind(null, box, note)); }, 10);
		return E([], [ E('h2', [ _('Campus gateway: log') ]), box, note ]);
	},

	handleSave: null,
	handleSaveApply: null,
	handleReset: null
});
