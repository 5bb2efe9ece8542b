'use strict';
'require baseclass';

// A failed call of the page's, said in plain words. LuCI's rpc rejects with
// a message that names the call and its codes and ends in the script's
// stack, none of which tells the router's owner what happened: uhttpd's
// JSON-RPC errors (-32002 access denied, -32003 timed out, -32000 no such
// object) and ubus's statuses (rpc.declare with reject: true) are said here
// by what they mean, the plugin's own error by its text, and anything else
// by the first line of its message, without the stack.
var ACCESS = [ 'error -32002', 'ubus code 6' ],
    TIMEOUT = [ 'error -32003', 'ubus code 7', 'timed out' ],
    NO_PLUGIN = [ 'error -32000', 'ubus code 3', 'ubus code 4' ],
    NO_ANSWER = [ 'ubus code 2', 'ubus code 5' ],
    NOT_REACHED = [ 'aborted', 'NetworkError', 'ubus code 10' ];

function mentions(message, words) {
	return words.some(function(word) { return message.indexOf(word) >= 0; });
}

return baseclass.extend({
	// A reply, or the error the plugin answered instead.
	answered: function(reply) {
		if (reply != null && reply.error != null) {
			var err = new Error(String(reply.error));
			err.fromPlugin = true;
			throw err;
		}
		return reply;
	},

	// Why err ended the call that was to deed ("sign in", ...).
	reason: function(err, deed) {
		var message = String((err && err.message) || err).split('\n')[0];

		if (err && err.fromPlugin)
			return message;
		if (mentions(message, ACCESS))
			return _('You may not %s with this login (read-only access).').format(deed);
		if (mentions(message, TIMEOUT))
			return _('The router did not answer in time, and may still be at it: the Log tells how it ends.');
		if (mentions(message, NO_PLUGIN))
			return _('The router has no luci.connect to %s with: is luci-app-connect installed, and rpcd started again since?').format(deed);
		if (mentions(message, NO_ANSWER))
			return _('The router\'s luci.connect gave no usable answer.');
		if (mentions(message, NOT_REACHED))
			return _('The router could not be reached.');
		return _('The call failed: %s').format(message);
	}
});
