'use strict';
'require view';
'require rpc';
'require poll';

// The connector's and the watch's recent lines from the system log, newest
// last, refreshed every 10 seconds while the page is open.
var callLog = rpc.declare({ object: 'luci.connect', method: 'log' });

// A reply, or the error the plugin answered instead.
function answered(reply) {
	if (reply.error)
		throw new Error(reply.error);
	return reply;
}

function showLines(box, reply) {
	box.value = reply.lines.length ? reply.lines.join('\n') : _('Nothing in the log yet.');
}

return view.extend({
	load: function() {
		return callLog().then(answered);
	},

	render: function(reply) {
		var box = E('textarea', {
			'id': 'connect-log',
			'style': 'width:100%; font-family:monospace',
			'rows': 25,
			'readonly': 'readonly',
			'wrap': 'off'
		});

		showLines(box, reply);
		poll.add(function() { return callLog().then(answered).then(showLines.bind(null, box)); }, 10);
		return E([], [E('h2', _('Campus gateway: log')), box]);
	},

	handleSave: null,
	handleSaveApply: null,
	handleReset: null
});
