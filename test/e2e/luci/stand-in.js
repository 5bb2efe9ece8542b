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
// - poll (setInterval), ui.createHandlerFn and ui.addNotification.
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

var baseclass = {
	extend: function(members) {
		function Class() {}
		Object.assign(Class.prototype, members);
		return Class;
	}
};

var view = baseclass;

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

var modules = { baseclass: baseclass, view: view, rpc: rpc, poll: poll, ui: ui };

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
	return compiled(path).then(function(Class) {
		var instance = new Class();
		return Promise.resolve(instance.load()).then(function(data) {
			return instance.render(data);
		});
	}).then(function(node) {
		document.getElementById('view').appendChild(node);
	}).catch(function(err) {
		document.getElementById('view').textContent = 'error: ' + err.message;
	});
}
