// Stand-in for the part of LuCI's client runtime the connector's Status and
// Log views use, for a browser test where LuCI itself can't be had: the
// module loader (a view's source becomes the body of a function whose
// parameters are the modules its 'require' lines name), E() and _(),
// String.format, view (load, then render, its node put into the page),
// rpc.declare (a JSON-RPC call to /ubus with the session, as LuCI's rpc
// sends it; an ubus status other than 0 or a JSON-RPC error rejects), poll
// (setInterval), and ui.createHandlerFn and ui.addNotification.
'use strict';

var SESSION = '00000000000000000000000000000000';

function _(text) {
	return text;
}

String.prototype.format = function() {
	var args = arguments, i = 0;
	return this.replace(/%[sd]/g, function() { return String(args[i++]); });
};

function append(node, children) {
	if (children == null)
		return;
	if (Array.isArray(children))
		children.forEach(function(child) { append(node, child); });
	else if (children instanceof Node)
		node.appendChild(children);
	else
		node.appendChild(document.createTextNode(String(children)));
}

function E(tag, attrs, children) {
	if (Array.isArray(tag)) {
		var fragment = document.createDocumentFragment();
		append(fragment, attrs);
		return fragment;
	}
	if (Array.isArray(attrs) || typeof attrs === 'string' || attrs instanceof Node) {
		children = attrs;
		attrs = null;
	}
	var node = document.createElement(tag);
	Object.keys(attrs || {}).forEach(function(name) {
		var value = attrs[name];
		if (typeof value === 'function')
			node.addEventListener(name, value);
		else if (value != null)
			node.setAttribute(name, value);
	});
	append(node, children);
	return node;
}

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
		return function() {
			return fetch('/ubus', {
				method: 'POST',
				headers: { 'Content-Type': 'application/json' },
				body: JSON.stringify({ jsonrpc: '2.0', id: ++callId, method: 'call',
					params: [ SESSION, options.object, options.method, {} ] })
			}).then(function(response) {
				return response.json();
			}).then(function(reply) {
				if (reply.error)
					throw new Error(reply.error.message);
				if (reply.result[0] !== 0)
					throw new Error('ubus status ' + reply.result[0]);
				return reply.result[1];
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
		document.getElementById('notifications').appendChild(
			E('div', { 'class': 'alert-message ' + kind }, children));
	}
};

var modules = { baseclass: baseclass, view: view, rpc: rpc, poll: poll, ui: ui };

// Loads a view as LuCI does and shows it, or the error it ended with.
function show(path) {
	return fetch(path).then(function(response) {
		return response.text();
	}).then(function(source) {
		var names = [], values = [];
		source.replace(/^'require ([^' ]+)(?: as ([^' ]+))?';$/mg, function(line, name, as) {
			names.push(as || name.replace(/.*[./]/, ''));
			values.push(modules[name]);
		});
		var Class = Function.apply(null, names.concat([source])).apply(null, values);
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
