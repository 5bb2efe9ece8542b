'use strict';
'require baseclass';

// The checks of the settings in /etc/config/connect that connect-watch and
// the init script make (the router scripts' library, connect.sh), made here
// as it makes them, so that the form refuses what they would refuse, with
// the reason they would give. Each returns true or that reason; an empty
// value is the watch's default.

// The longest interval, a day, as the library bounds it: a time beyond what
// the shell counts would wrap around to a fraction of a second.
var MOST_SECONDS = 86400;

// The hours' words: the days a window opens on (Mon, Mon-Fri, Fri-Mon
// across the weekend) and a window (HH:MM-HH:MM, crossing midnight when its
// end is not later than its start).
var DAYS = /^(Mon|Tue|Wed|Thu|Fri|Sat|Sun)(-(Mon|Tue|Wed|Thu|Fri|Sat|Sun))?$/,
    WINDOW = /^([01][0-9]|2[0-3]):[0-5][0-9]-([01][0-9]|2[0-3]):[0-5][0-9]$/;

return baseclass.extend({
	// Seconds greater than 0, with up to three decimals, and at most a day.
	interval: function(value) {
		if (value == null || value === '')
			return true;

		if (!/^[0-9]+(\.[0-9]{1,3})?$/.test(value) || !(parseFloat(value) > 0))
			return 'must be a number of seconds: ' + value;

		if (parseFloat(value) > MOST_SECONDS)
			return 'must be at most ' + MOST_SECONDS + ' seconds: ' + value;

		return true;
	},

	// A plain-HTTP URL of a host, with no user or password, brackets only
	// around an IPv6 address, a port that is a number and a URL-encoded path.
	probeURL: function(url) {
		if (url == null || url === '')
			return true;

		if (url.indexOf('http://') !== 0)
			return 'the probe URL must start with http://: ' + url;

		var rest = url.substring(7),
		    slash = rest.indexOf('/'),
		    authority = slash < 0 ? rest : rest.substring(0, slash),
		    path = rest.substring(authority.length),
		    port = authority.substring(authority.lastIndexOf(':') + 1);

		if (authority === '' || /[^A-Za-z0-9.:\[\]-]/.test(authority))
			return 'the probe URL must name a host and no user or password: ' + url;

		// Brackets anywhere else would be a pattern to a fetcher that globs.
		if (/[\[\]]/.test(authority) && !/^\[[0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*\](:[^\[\]]*)?$/.test(authority))
			return 'the probe URL may hold brackets only around an IPv6 address: ' + url;

		if (/[^A-Za-z0-9._~\/?&=%+:@!$'()*,;-]/.test(path))
			return 'the probe URL\'s path must be URL-encoded: ' + url;

		if (/^\[.*\]$/.test(authority) || authority.indexOf(':') < 0)
			port = '80';

		if (!/^[0-9]+$/.test(port))
			return 'the probe URL\'s port is not a number: ' + url;

		return true;
	},

	// Windows of local time apart by commas or spaces, each after the days
	// it opens on, or on every day: Mon-Fri 07:00-23:00, Sat,Sun 09:00-01:00.
	hours: function(value) {
		if (value == null || value === '')
			return true;

		var words = value.split(/[, ]/),
		    days = false,
		    windows = 0;

		for (var i = 0; i < words.length; i++) {
			if (words[i] === '')
				continue;

			if (DAYS.test(words[i])) {
				days = true;
				continue;
			}

			if (!WINDOW.test(words[i]))
				return 'the hours must be windows such as Mon-Fri 07:00-23:00, not ' + words[i] + ': ' + value;

			days = false;
			windows++;
		}

		if (days || windows === 0)
			return 'the hours must end with a window such as 07:00-23:00: ' + value;

		return true;
	},

	// A user and a password, once enabled.
	account: function(enabled, value) {
		if (enabled && (value == null || value === ''))
			return 'no user or password in /etc/config/connect: not signing in';

		return true;
	}
});
