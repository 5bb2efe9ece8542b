'use strict';
'require view';
'require form';
'require rpc';
'require uci';
'require connect.validate as validate';
'require connect.failure as failure';

// /etc/config/connect as a table of accounts, each added, removed and
// edited in its own dialog. Save & Apply commits it, and the change of the
// configuration reloads the service, as "uci commit" and "reload_config"
// do: each watch whose settings changed starts again with them.
//
// The password is kept apart, in /etc/config/connect_secret, which the
// page's grant lets a login write but not read (a read-only login may not
// even write it): the form loads without it and never shows it back. An
// empty field keeps the password there is; one typed in goes to
// connect_secret by a uci call of its own, as LuCI's uci would read the
// config back after the change and fail, and out of connect, which the
// read grant covers.
var callKeepSecret = rpc.declare({
	object: 'uci',
	method: 'add',
	params: [ 'config', 'type', 'name', 'values' ],
	reject: true
});

// A removed account's password, out of connect_secret.
var callForgetSecret = rpc.declare({
	object: 'uci',
	method: 'delete',
	params: [ 'config', 'section' ],
	reject: true
});

// Whether account section_id has a password: 'set', 'none', or 'hidden'
// from this login, which may not read connect_secret. Older settings kept
// it in connect. An account added on this page (not among those existing)
// has none yet, whoever looks.
function passwordState(readable, existing, section_id) {
	if (uci.get('connect_secret', section_id, 'password') || uci.get('connect', section_id, 'password'))
		return 'set';
	return readable || existing.indexOf(section_id) < 0 ? 'none' : 'hidden';
}

var PASSWORD_PLACEHOLDERS = {
	set: _('(set)'),
	none: '',
	hidden: _('(not shown)')
};

function keepPassword(section_id, value) {
	uci.unset('connect', section_id, 'password');
	return callKeepSecret('connect_secret', 'account', section_id, { password: value }).catch(function(err) {
		if (/ubus code 4:/.test(err.message))
			throw new Error(_('There is no /etc/config/connect_secret to keep the password in: the connect package installs it.'));
		throw new Error(_('The password could not be kept in /etc/config/connect_secret: %s')
			.format(failure.reason(err, _('set the password'))));
	});
}

// An account's fields, as the init script and the watch read them.
function accountOptions(s, readable, existing) {
	var o = s.option(form.Flag, 'enabled', _('Enabled'),
		_('Sign in when the interface comes up, and out when the service stops.'));
	o.rmempty = false;
	o.editable = true;

	var enabled = function(section_id) {
		return this.section.formvalue(section_id, 'enabled') == '1';
	};

	o = s.option(form.Value, 'user', _('User'), _('The student or staff number.'));
	o.validate = function(section_id, value) {
		return validate.account(enabled.call(this, section_id), value);
	};

	o = s.option(form.Value, 'password', _('Password'),
		_('Kept apart from these settings and never shown: left empty, the password stays as it is.'));
	o.password = true;
	o.modalonly = true;
	o.load = function(section_id) {
		this.placeholder = PASSWORD_PLACEHOLDERS[passwordState(readable, existing, section_id)];
		return null;
	};
	o.write = function(section_id, value) { return keepPassword(section_id, value); };
	o.remove = function() {};
	o.validate = function(section_id, value) {
		// An empty field keeps the password there is, if any.
		return passwordState(readable, existing, section_id) == 'none' ?
			validate.account(enabled.call(this, section_id), value) : true;
	};

	o = s.option(form.Flag, 'global', _('Global IP range'),
		_('The fee-charged global range; off: the free range.'));
	o.rmempty = false;
	o.modalonly = true;

	o = s.option(form.Value, 'interface', _('Interface'),
		_('The network interface (as in Network > Interfaces) whose coming up signs in, and which this account\'s requests go out through.'));
	o.datatype = 'uciname';
	o.placeholder = 'wan';

	o = s.option(form.Flag, 'watch', _('Keep signed in'),
		_('Every interval, ask the probe URL through the interface whether the Internet answers, and sign in again when it does not. A refused password is not sent again until the settings change.'));
	o.rmempty = false;

	// Kept while the watch is off, as LuCI would drop a hidden option.
	o = s.option(form.Value, 'interval', _('Interval'), _('Seconds between two probes, at most 86400 (a day).'));
	o.placeholder = '60';
	o.depends('watch', '1');
	o.retain = true;
	o.modalonly = true;
	o.validate = function(section_id, value) {
		return validate.interval(value);
	};

	o = s.option(form.Value, 'probe_url', _('Probe URL'),
		_('A plain-HTTP URL that answers 204 when the Internet is reachable.'));
	o.placeholder = 'http://connect.rom.miui.com/generate_204';
	o.depends('watch', '1');
	o.retain = true;
	o.modalonly = true;
	o.validate = function(section_id, value) {
		return validate.probeURL(value);
	};

	o = s.option(form.Value, 'hours', _('Hours'),
		_('When signing in is allowed, in the router\'s local time: windows such as 06:00-23:30 or Mon-Fri 07:00-23:00, Sat,Sun 08:00-01:00 (an end before its start is after midnight). Empty: always.'));
	o.validate = function(section_id, value) {
		return validate.hours(value);
	};

	o = s.option(form.Flag, 'sign_out_at_end', _('Sign out when the hours end'),
		_('The watch signs this account out as each window of its hours closes.'));
	o.rmempty = false;
	o.depends('watch', '1');
	o.retain = true;
	o.modalonly = true;
}

return view.extend({
	// Both configurations, the second where this login may read it: [names, names or null].
	load: function() {
		return Promise.all([ uci.load('connect'), L.resolveDefault(uci.load('connect_secret'), null) ]);
	},

	render: function(loaded) {
		var m = new form.Map('connect', _('Campus gateway'),
			_('The accounts this router signs in to the campus network\'s IP gateway with, each when its interface comes up, through that interface.'));

		var s = m.section(form.GridSection, 'account', _('Accounts'));
		s.anonymous = false;
		s.addremove = true;
		s.addbtntitle = _('Add an account (its name: letters, digits, _)');
		// The account's password goes with it.
		s.handleRemove = function(section_id, ev) {
			var remove = form.GridSection.prototype.handleRemove;
			return callForgetSecret('connect_secret', section_id).catch(function() {}).then(
				remove.bind(this, section_id, ev));
		};
		accountOptions(s, loaded[1] != null, uci.sections('connect', 'account').map(function(each) {
			return each['.name'];
		}));

		return m.render();
	}
});
