// Stand-in for the part of LuCI's client runtime the connector's Status and
// Log views use, for a browser test where LuCI itself can't be had, made as
// LuCI (luci-base, 2025) makes it where a view could tell:
// - the module loader: a module's source becomes the body of a function
//   whose parameters are the modules its 'require' lines name, the page's
//   own (connect.NAME) fetched from /luci-static/resources/connect/, each
//   module an instance of the class it returns;
// - E() and dom.append: an array's items go in as nodes or text, but a
//   child that is one string goes in as HTML (innerHTML), as in LuCI;
// - _(), String.format, L.hasViewPermission (false for a read-only view:
//   ?readonly=1 in the page's URL), L.resolveDefault;
// - view (load, then render, its node put into the page);
// - rpc.declare: a JSON-RPC call to /ubus with the session (?session=ID in
//   the page's URL, else 32 zeros), as LuCI's rpc sends it, the call's
//   arguments named by the declaration's params, in their order (an
//   argument not given is left out, as LuCI leaves it); a JSON-RPC error
//   rejects with LuCI's message and a stack frame after it, as L.raise makes
//   it, an ubus status other than 0 too with reject: true, and without it
//   the status is the reply;
// - poll (setInterval), ui.createHandlerFn and ui.addNotification;
// - uci: load (ubus uci get, rejected without the read grant), get, set,
//   unset, add, remove and sections over the loaded values and the page's
//   changes, and save, which sends the changes as LuCI's uci.js does
//   (delete, then add, then set) and loads the configs again;
// - form, for the Settings view: a Map of one GridSection of named sections
//   with Flag and Value options, as form.js draws and parses them: a table
//   row per section (its name, an editable option's checkbox, the others'
//   text or "none"), Edit and Delete, a name and an Add button; a dialog per
//   section with every option (a password one as a password field), its
//   depends hiding it, each checked as it changes and on Save (the datatype
//   uciname, then validate; the reason shown in the option's
//   .cbi-value-error); Save in the dialog parses its options (an option
//   hidden by depends removed unless retain; an empty one removed, rmempty;
//   one unchanged not written; a Flag written but when it is its default
//   and rmempty) and saves; Dismiss drops a section just added; Delete
//   removes the section and saves; Save & Apply parses the table's editable
//   options, saves and asks ubus uci apply.
'use strict';

var PARAMS = new URLSearchParams(location.search);
var SESSION = PARAMS.get('session') || '00000000000000000000000000000000';

function _(text) {
	return text;
}

String.prototype.format = function() {
	var args = arguments, i = 0;
	return this.replace(/%[sd]/g, function() { return String(args[i++]); });
};

var dom = {
	append: function(node, children) {
		if (Array.isArray(children)) {
			// LuCI's own test is of the array, not the item: a null item
			// goes in as the text "null".
			children.forEach(function(child) {
				node.appendChild(child instanceof Node ? child : document.createTextNode(String(child)));
			});
		} else if (children instanceof Node) {
			node.appendChild(children);
		} else if (children != null && typeof children !== 'function') {
			node.innerHTML = String(children);
		}
	}
};

function E(tag, attrs, children) {
	if (!(attrs instanceof Object) || Array.isArray(attrs)) {
		children = attrs;
		attrs = null;
	}
	var node = Array.isArray(tag) ? document.createDocumentFragment() : document.createElement(tag);
	Object.keys(attrs || {}).forEach(function(name) {
		var value = attrs[name];
		if (typeof value === 'function')
			node.addEventListener(name, value);
		else if (value != null)
			node.setAttribute(name, value);
	});
	dom.append(node, children);
	return node;
}

// An error as L.raise makes it: the message, then the stack's frames.
function raised(message) {
	return new Error(message + '\n  at ClassConstructor.handleCallReply (' + location.origin +
		'/luci-static/resources/rpc.js:82:7)');
}

var L = {
	hasViewPermission: function() {
		return PARAMS.get('readonly') !== '1';
	},
	resolveDefault: function(value, otherwise) {
		return Promise.resolve(value).catch(function() { return otherwise; });
	}
};

// A class of Parent's with members, its constructor their __init__, as
// LuCI's baseclass.extend makes it.
function extended(Parent, members) {
	function Class() {
		if (this.__init__)
			this.__init__.apply(this, arguments);
	}
	Class.prototype = Object.create(Parent.prototype);
	Object.assign(Class.prototype, members);
	Class.extend = function(more) { return extended(Class, more); };
	return Class;
}

var baseclass = { extend: extended.bind(null, Object) };

var callId = 0;

var rpc = {
	declare: function(options) {
		var call = options.object + '/' + options.method;
		return function() {
			var args = {}, given = arguments;
			(options.params || []).forEach(function(name, i) {
				if (given[i] !== undefined)
					args[name] = given[i];
			});
			return fetch('/ubus', {
				method: 'POST',
				headers: { 'Content-Type': 'application/json' },
				body: JSON.stringify({ jsonrpc: '2.0', id: ++callId, method: 'call',
					params: [ SESSION, options.object, options.method, args ] })
			}).then(function(response) {
				return response.json();
			}).then(function(reply) {
				if (reply.error)
					throw raised('RPC call to ' + call + ' failed with error ' + reply.error.code +
						': ' + reply.error.message);
				if (options.reject && reply.result[0] !== 0)
					throw raised('RPC call to ' + call + ' failed with ubus code ' + reply.result[0] +
						': ' + (reply.result[0] == 7 ? 'Request timeout' : 'Unknown error code'));
				return reply.result.length > 1 ? reply.result[1] : reply.result[0];
			});
		};
	}
};

var poll = {
	add: function(fn, seconds) {
		setInterval(fn, seconds * 1000);
	}
};

var ui = {
	createHandlerFn: function(ctx, fn) {
		var args = Array.prototype.slice.call(arguments, 2);
		return function(ev) {
			return (typeof fn === 'string' ? ctx[fn] : fn).apply(ctx, args.concat([ev]));
		};
	},
	addNotification: function(title, children, kind) {
		var note = E('div', { 'class': 'alert-message ' + kind });
		dom.append(note, children);
		document.getElementById('notifications').appendChild(note);
	}
};

var uci = {
	loaded: {},
	changes: {},

	callGet: rpc.declare({ object: 'uci', method: 'get', params: [ 'config' ], reject: true }),
	callAdd: rpc.declare({ object: 'uci', method: 'add', params: [ 'config', 'type', 'name', 'values' ],
		reject: true }),
	callSet: rpc.declare({ object: 'uci', method: 'set', params: [ 'config', 'section', 'values' ],
		reject: true }),
	callDelete: rpc.declare({ object: 'uci', method: 'delete', params: [ 'config', 'section', 'options' ],
		reject: true }),
	callApply: rpc.declare({ object: 'uci', method: 'apply', params: [ 'rollback' ], reject: true }),

	// conf's changes: { creates: {name: section}, sets: {name: {option: value}},
	// deletes: {name: true or {option: true}} }.
	pending: function(conf) {
		return this.changes[conf] || (this.changes[conf] = this.unchanged(conf));
	},

	// conf's changes to read, none kept for a config only read.
	unchanged: function(conf) {
		return this.changes[conf] || { creates: {}, sets: {}, deletes: {} };
	},

	load: function(conf) {
		var self = this;
		return this.callGet(conf).then(function(reply) {
			self.loaded[conf] = reply.values;
			return [ conf ];
		});
	},

	section: function(conf, sid) {
		var p = this.unchanged(conf), base = (this.loaded[conf] || {})[sid];
		if (p.creates[sid])
			return p.creates[sid];
		if (!base || p.deletes[sid] === true)
			return null;
		var section = Object.assign({}, base, p.sets[sid] || {});
		Object.keys(p.deletes[sid] || {}).forEach(function(option) { delete section[option]; });
		return section;
	},

	get: function(conf, sid, option) {
		var section = this.section(conf, sid);
		if (option == null)
			return section;
		return section && section[option] != null ? section[option] : null;
	},

	set: function(conf, sid, option, value) {
		if (value == null)
			return this.unset(conf, sid, option);
		var p = this.pending(conf);
		if (p.creates[sid]) {
			p.creates[sid][option] = value;
			return;
		}
		(p.sets[sid] = p.sets[sid] || {})[option] = value;
		if (p.deletes[sid])
			delete p.deletes[sid][option];
	},

	unset: function(conf, sid, option) {
		var p = this.pending(conf);
		if (p.creates[sid]) {
			delete p.creates[sid][option];
			return;
		}
		if (p.sets[sid])
			delete p.sets[sid][option];
		if (p.deletes[sid] !== true && this.get(conf, sid, option) == null &&
		    !((this.loaded[conf] || {})[sid] || {})[option])
			return;
		(p.deletes[sid] = p.deletes[sid] || {})[option] = true;
	},

	add: function(conf, type, name) {
		this.pending(conf).creates[name] = { '.name': name, '.type': type };
		return name;
	},

	remove: function(conf, sid) {
		var p = this.pending(conf);
		if (p.creates[sid])
			delete p.creates[sid];
		else
			p.deletes[sid] = true;
	},

	sections: function(conf, type) {
		var self = this, p = this.unchanged(conf);
		var names = Object.keys(this.loaded[conf] || {}).concat(Object.keys(p.creates));
		return names.map(function(name) { return self.section(conf, name); }).filter(function(section) {
			return section && (type == null || section['.type'] == type);
		});
	},

	// As uci.js: each config's deletions, then its new sections, then its
	// changes; then the configs changed are loaded again.
	save: function() {
		var self = this, tasks = [], confs = Object.keys(this.changes);
		confs.forEach(function(conf) {
			var p = self.changes[conf];
			Object.keys(p.deletes).forEach(function(sid) {
				tasks.push(self.callDelete(conf, sid, p.deletes[sid] === true ? null : Object.keys(p.deletes[sid])));
			});
			Object.keys(p.creates).forEach(function(sid) {
				var values = Object.assign({}, p.creates[sid]);
				delete values['.name'];
				delete values['.type'];
				tasks.push(self.callAdd(conf, p.creates[sid]['.type'], sid, values));
			});
			Object.keys(p.sets).forEach(function(sid) {
				if (Object.keys(p.sets[sid]).length)
					tasks.push(self.callSet(conf, sid, p.sets[sid]));
			});
		});
		this.changes = {};
		return Promise.all(tasks).then(function() {
			return Promise.all(confs.map(function(conf) { return self.load(conf); }));
		});
	},

	apply: function() {
		return this.callApply(false);
	}
};

var form = {};

// What LuCI's datatype 'uciname' takes.
var DATATYPES = {
	uciname: function(value) {
		return /^[a-zA-Z0-9_]+$/.test(value) || 'Must be a valid UCI identifier';
	}
};

var AbstractValue = baseclass.extend({
	__init__: function(section, option, title, description) {
		this.section = section;
		this.map = section.map;
		this.option = option;
		this.title = title;
		this.description = description;
		this.rmempty = true;
		this.deps = [];
	},

	depends: function(option, value) {
		this.deps.push([ option, value ]);
	},

	cbid: function(section_id) {
		return 'widget.cbid.' + this.map.config + '.' + section_id + '.' + this.option;
	},

	cfgvalue: function(section_id) {
		return this.load(section_id);
	},

	load: function(section_id) {
		return uci.get(this.map.config, section_id, this.option);
	},

	write: function(section_id, value) {
		return uci.set(this.map.config, section_id, this.option, value);
	},

	remove: function(section_id) {
		return uci.unset(this.map.config, section_id, this.option);
	},

	validate: function() {
		return true;
	},

	textvalue: function(section_id) {
		return this.cfgvalue(section_id);
	},

	// The option's widget in the dialog open, else in the table.
	widget: function(section_id) {
		var dialog = document.querySelector('.modal');
		return (dialog || document).querySelector('[data-widget-id="' + this.cbid(section_id) + '"]');
	},

	formvalue: function(section_id) {
		var widget = this.widget(section_id);
		return widget ? widget.value : null;
	},

	isActive: function(section_id) {
		var section = this.section;
		return this.deps.every(function(dep) {
			return section.formvalue(section_id, dep[0]) == dep[1];
		});
	},

	// true or the reason, as the widget's validator gives it.
	check: function(section_id) {
		var value = this.formvalue(section_id);
		if (this.datatype && value != null && value !== '') {
			var typed = DATATYPES[this.datatype](value);
			if (typed !== true)
				return typed;
		}
		return this.validate(section_id, value);
	},

	parse: function(section_id) {
		if (!this.isActive(section_id))
			return this.retain ? undefined : this.remove(section_id);
		var value = this.formvalue(section_id);
		if (value == null || value === '')
			return this.rmempty || this.optional ? this.remove(section_id) : undefined;
		if (value !== this.cfgvalue(section_id))
			return this.write(section_id, value);
	},

	renderWidget: function(section_id) {
		var value = this.cfgvalue(section_id);
		return E('input', {
			'type': this.password ? 'password' : 'text',
			'id': this.cbid(section_id),
			'data-widget-id': this.cbid(section_id),
			'placeholder': this.placeholder,
			'value': value != null ? value : ''
		});
	}
});

form.Value = AbstractValue.extend({});

form.Flag = AbstractValue.extend({
	enabled: '1',
	disabled: '0',

	formvalue: function(section_id) {
		var widget = this.widget(section_id);
		return widget && widget.checked ? this.enabled : this.disabled;
	},

	textvalue: function(section_id) {
		return this.cfgvalue(section_id) == this.enabled ? _('Yes') : _('No');
	},

	parse: function(section_id) {
		if (!this.isActive(section_id))
			return this.retain ? undefined : this.remove(section_id);
		var value = this.formvalue(section_id);
		if (value == this.disabled && (this.optional || this.rmempty))
			return this.remove(section_id);
		return this.write(section_id, value);
	},

	renderWidget: function(section_id) {
		var box = E('input', { 'type': 'checkbox', 'value': this.enabled,
			'data-widget-id': this.cbid(section_id) });
		box.checked = this.cfgvalue(section_id) == this.enabled;
		return box;
	}
});

form.GridSection = baseclass.extend({
	__init__: function(map, sectiontype, title) {
		this.map = map;
		this.sectiontype = sectiontype;
		this.title = title;
		this.children = [];
	},

	option: function(Class, option, title, description) {
		var o = new Class(this, option, title, description);
		this.children.push(o);
		return o;
	},

	cfgsections: function() {
		return uci.sections(this.map.config, this.sectiontype).map(function(s) { return s['.name']; });
	},

	formvalue: function(section_id, option) {
		var o = this.children.filter(function(each) { return each.option == option; })[0];
		return o ? o.formvalue(section_id) : null;
	},

	handleRemove: function(section_id) {
		uci.remove(this.map.config, section_id);
		return this.map.save();
	},

	handleAdd: function(name) {
		uci.add(this.map.config, this.sectiontype, name);
		return this.openDialog(name, true);
	},

	// Each option's shown or hidden by its depends, and its reason.
	refreshDialog: function(dialog, section_id) {
		this.children.forEach(function(o) {
			var row = dialog.querySelector('[data-option="' + o.option + '"]');
			row.style.display = o.isActive(section_id) ? '' : 'none';
			var said = o.check(section_id);
			row.querySelector('.cbi-value-error').textContent = said === true ? '' : said;
		});
	},

	openDialog: function(section_id, added) {
		var self = this, dialog = E('div', { 'class': 'modal' }, [ E('h4', [ section_id ]) ]);
		this.children.forEach(function(o) {
			dialog.appendChild(E('div', { 'class': 'cbi-value', 'data-option': o.option }, [
				E('label', [ o.title ]), o.renderWidget(section_id), E('div', { 'class': 'cbi-value-error' })
			]));
		});
		dialog.addEventListener('input', function() { self.refreshDialog(dialog, section_id); });
		dialog.addEventListener('change', function() { self.refreshDialog(dialog, section_id); });
		dialog.appendChild(E('div', { 'class': 'right' }, [
			E('button', { 'class': 'cbi-button', 'click': function() {
				if (added)
					uci.remove(self.map.config, section_id);
				dialog.remove();
			} }, [ _('Dismiss') ]),
			E('button', { 'class': 'cbi-button cbi-button-positive', 'click': function() {
				self.refreshDialog(dialog, section_id);
				if (self.children.some(function(o) { return o.isActive(section_id) && o.check(section_id) !== true; }))
					return;
				Promise.all(self.children.map(function(o) { return o.parse(section_id); })).then(function() {
					dialog.remove();
					return self.map.saveAndDraw();
				});
			} }, [ _('Save') ])
		]));
		document.body.appendChild(dialog);
		this.refreshDialog(dialog, section_id);
	},

	row: function(section_id) {
		var self = this;
		return E('tr', { 'class': 'tr cbi-section-table-row', 'id': 'cbi-' + this.map.config + '-' + section_id,
			'data-sid': section_id }, [ E('td', { 'class': 'td' }, [ section_id ]) ].concat(
			this.children.filter(function(o) { return !o.modalonly; }).map(function(o) {
				if (o.editable)
					return E('td', { 'class': 'td', 'data-name': o.option }, [ o.renderWidget(section_id) ]);
				var text = o.textvalue(section_id);
				return E('td', { 'class': 'td', 'data-name': o.option },
					[ text != null ? text : E('em', [ _('none') ]) ]);
			})).concat([ E('td', { 'class': 'td' }, [
				E('button', { 'class': 'cbi-button cbi-button-edit', 'click': function() {
					self.openDialog(section_id, false); } }, [ _('Edit') ]),
				E('button', { 'class': 'cbi-button cbi-button-remove', 'click': function(ev) {
					self.handleRemove(section_id, ev); } }, [ _('Delete') ])
			]) ]));
	},

	render: function() {
		var self = this, name = E('input', { 'type': 'text', 'class': 'cbi-section-create-name' });
		return E('div', { 'class': 'cbi-section' }, [
			E('h3', [ this.title ]),
			E('table', { 'class': 'table' }, this.cfgsections().map(this.row, this)),
			E('div', { 'class': 'cbi-section-create' }, [ name,
				E('button', { 'class': 'cbi-button cbi-button-add', 'click': function() {
					if (name.value !== '' && DATATYPES.uciname(name.value) === true &&
					    uci.get(self.map.config, name.value) == null)
						self.handleAdd(name.value);
				} }, [ this.addbtntitle ]) ])
		]);
	},

	parse: function() {
		var self = this;
		return Promise.all(this.cfgsections().map(function(section_id) {
			return Promise.all(self.children.filter(function(o) { return o.editable && !o.modalonly; })
				.map(function(o) { return o.parse(section_id); }));
		}));
	}
});

var maps = [];

form.Map = baseclass.extend({
	__init__: function(config, title, description) {
		this.config = config;
		this.title = title;
		this.description = description;
		this.sections = [];
		maps.push(this);
	},

	section: function(Class, sectiontype, title) {
		var s = new Class(this, sectiontype, title);
		this.sections.push(s);
		return s;
	},

	draw: function() {
		var node = this.node || (this.node = E('div', { 'class': 'cbi-map', 'id': 'cbi-' + this.config }));
		node.textContent = '';
		node.appendChild(E('h2', [ this.title ]));
		this.sections.forEach(function(s) { node.appendChild(s.render()); });
		return node;
	},

	saveAndDraw: function() {
		return uci.save().then(this.draw.bind(this));
	},

	save: function() {
		var self = this;
		return Promise.all(this.sections.map(function(s) { return s.parse(); })).then(function() {
			return self.saveAndDraw();
		});
	},

	render: function() {
		return Promise.resolve(this.draw());
	}
});

// A view's Save & Apply, as LuCI's view: every form saved, then applied.
var view = baseclass.extend({
	handleSave: function() {
		return Promise.all(maps.map(function(m) { return m.save(); }));
	},

	handleSaveApply: function() {
		return this.handleSave().then(function() { return uci.apply(); });
	},

	handleReset: null
});

var modules = { baseclass: baseclass, view: view, rpc: rpc, poll: poll, ui: ui, uci: uci, form: form };

// The class a module's source (at path) returns, its required modules
// loaded first.
function compiled(path) {
	return fetch(path).then(function(response) {
		return response.text();
	}).then(function(source) {
		var names = [], loads = [];
		source.replace(/^'require ([^' ]+)(?: as ([^' ]+))?';$/mg, function(line, name, as) {
			names.push(as || name.replace(/.*[./]/, ''));
			loads.push(required(name));
		});
		return Promise.all(loads).then(function(values) {
			return Function.apply(null, names.concat([source])).apply(null, values);
		});
	});
}

function required(name) {
	if (!(name in modules))
		modules[name] = compiled('/luci-static/resources/' + name.replace(/\./g, '/') + '.js')
			.then(function(Class) { return new Class(); });
	return Promise.resolve(modules[name]);
}

// Loads a view as LuCI does and shows it, or the error it ended with.
function show(path) {
	var instance;
	return compiled(path).then(function(Class) {
		instance = new Class();
		return Promise.resolve(instance.load()).then(function(data) {
			return instance.render(data);
		});
	}).then(function(node) {
		document.getElementById('view').appendChild(node);
		if (instance.handleSaveApply)
			document.getElementById('view').appendChild(E('div', { 'class': 'cbi-page-actions' }, [
				E('button', { 'class': 'cbi-button cbi-button-apply', 'click': function() {
					instance.handleSaveApply().catch(function(err) {
						ui.addNotification(null, E('p', [ err.message ]), 'danger');
					});
				} }, [ _('Save & Apply') ]) ]));
	}).catch(function(err) {
		document.getElementById('view').textContent = 'error: ' + err.message;
	});
}
