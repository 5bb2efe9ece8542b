'use strict';
'require view';
'require form';
'require connect.validate as validate';

// /etc/config/connect as a form. Save & Apply commits it, and the change of
// the configuration reloads the service, as "uci commit" and
// "reload_config" do: the watch starts again with the new settings.
return view.extend({
	render: function() {
		var m = new form.Map('connect', _('Campus gateway'),
			_('The account this router signs in to the campus network\'s IP gateway with, when the interface below comes up.'));

		var s = m.section(form.NamedSection, 'main', 'connect');
		s.addremove = false;

		var o = s.option(form.Flag, 'enabled', _('Enabled'),
			_('Sign in when the interface comes up, and out when the service stops.'));
		o.rmempty = false;

		var enabled = function(section_id) {
			return this.section.formvalue(section_id, 'enabled') == '1';
		};

		o = s.option(form.Value, 'user', _('User'), _('The student or staff number.'));
		o.validate = function(section_id, value) {
			return validate.account(enabled.call(this, section_id), value);
		};

		o = s.option(form.Value, 'password', _('Password'));
		o.password = true;
		o.validate = function(section_id, value) {
			return validate.account(enabled.call(this, section_id), value);
		};

		o = s.option(form.Flag, 'global', _('Global IP range'),
			_('The fee-charged global range; off: the free range.'));
		o.rmempty = false;

		o = s.option(form.Value, 'interface', _('Interface'),
			_('The network interface (as in Network > Interfaces) whose coming up signs in.'));
		o.datatype = 'uciname';
		o.placeholder = 'wan';

		o = s.option(form.Flag, 'watch', _('Keep signed in'),
			_('Every interval, ask the probe URL whether the Internet answers, and sign in again when it does not. A refused password is not sent again until the settings change.'));
		o.rmempty = false;

		o = s.option(form.Value, 'interval', _('Interval'), _('Seconds between two probes.'));
		o.placeholder = '60';
		o.depends('watch', '1');
		o.validate = function(section_id, value) {
			return validate.interval(value);
		};

		o = s.option(form.Value, 'probe_url', _('Probe URL'),
			_('A plain-HTTP URL that answers 204 when the Internet is reachable.'));
		o.placeholder = 'http://connect.rom.miui.com/generate_204';
		o.depends('watch', '1');
		o.validate = function(section_id, value) {
			return validate.probeURL(value);
		};

		return m.render();
	}
});
