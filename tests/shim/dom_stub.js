// A small stand-in for the browser's DOM, enough for the page shim's unit
// tests: elements with ordered attributes, a document in tree order, a
// markup parser for plain tags and attributes, events, templates, a
// synchronous XMLHttpRequest answered by the test's agent function, blobs
// and object URLs.
'use strict';

// Fresh classes per window, so that what one shim defines on their
// prototypes stays with its own window.
function makeDom() {
  // Every change of the tree or of an attribute, for the mutation observers.
  const observers = [];
  function mutated(target) {
    for (const o of observers) o.queue.push({target, addedNodes: []});
  }
  class MutationObserver {
    constructor(callback) {
      this.callback = callback;
      this.queue = [];
    }
    observe() { if (!observers.includes(this)) observers.push(this); }
    takeRecords() { return this.queue.splice(0); }
  }
  class Node {
    constructor(nodeType) {
      this.nodeType = nodeType;
      this.parentNode = null;
      this.childNodes = [];
      this.listeners = {};
    }
    get children() { return this.childNodes.filter((n) => n.nodeType === 1); }
    get firstChild() { return this.childNodes[0] || null; }
    get nextSibling() {
      if (!this.parentNode) return null;
      const list = this.parentNode.childNodes;
      return list[list.indexOf(this) + 1] || null;
    }
    appendChild(n) { return this.insertBefore(n, null); }
    insertBefore(n, ref) {
      const nodes = n.nodeType === 11 ? n.childNodes.slice() : [n];
      for (const c of nodes) {
        if (c.parentNode) c.parentNode.childNodes.splice(c.parentNode.childNodes.indexOf(c), 1);
        const at = ref ? this.childNodes.indexOf(ref) : this.childNodes.length;
        this.childNodes.splice(at < 0 ? this.childNodes.length : at, 0, c);
        c.parentNode = this;
      }
      mutated(this);
      return n;
    }
    remove() {
      if (this.parentNode) {
        this.parentNode.childNodes.splice(this.parentNode.childNodes.indexOf(this), 1);
        mutated(this.parentNode);
      }
      this.parentNode = null;
    }
    contains(n) {
      for (let p = n; p; p = p.parentNode) if (p === this) return true;
      return false;
    }
    descendants() {
      const out = [];
      const walk = (n) => {
        for (const c of n.childNodes) {
          if (c.nodeType === 1) out.push(c);
          walk(c);
        }
      };
      walk(this);
      return out;
    }
    getElementsByTagName(tag) {
      tag = tag.toLowerCase();
      return this.descendants().filter((e) => tag === '*' || e.tagName.toLowerCase() === tag);
    }
    querySelectorAll(sel) {
      if (sel !== '*') throw new Error('stand-in: only * is supported');
      return this.descendants();
    }
    get textContent() {
      return this.childNodes.map((c) => (c.nodeType === 3 ? c.data : c.textContent)).join('');
    }
    addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); }
    removeEventListener(type, fn) {
      const l = this.listeners[type] || [];
      if (l.indexOf(fn) >= 0) l.splice(l.indexOf(fn), 1);
    }
    dispatch(type, event = {}) {
      event.type = type;
      for (const fn of (this.listeners[type] || []).slice()) fn.call(this, event);
    }
  }

  class Text extends Node {
    constructor(data) {
      super(3);
      this.data = data;
    }
  }

  class Fragment extends Node {
    constructor() { super(11); }
  }

  class Element extends Node {
    constructor(tag) {
      super(1);
      this.tagName = tag.toUpperCase();
      this.attributes = [];
      this.style = {};
      this.liveValue = undefined;
    }
    getAttribute(name) {
      const a = this.attributes.find((x) => x.name === name.toLowerCase());
      return a ? a.value : null;
    }
    hasAttribute(name) { return this.getAttribute(name) !== null; }
    setAttribute(name, value) {
      const a = this.attributes.find((x) => x.name === name.toLowerCase());
      if (a) a.value = String(value);
      else this.attributes.push({name: name.toLowerCase(), value: String(value)});
      mutated(this);
    }
    removeAttribute(name) {
      this.attributes = this.attributes.filter((x) => x.name !== name.toLowerCase());
      mutated(this);
    mutated(this);
    }
    get id() { return this.getAttribute('id') || ''; }
    get value() {
      if (this.liveValue !== undefined) return this.liveValue;
      if (this.tagName === 'TEXTAREA') return this.textContent;
      return this.getAttribute('value') || '';
    }
    set value(v) { this.liveValue = String(v); }
    get text() { return this.textContent; }
    set text(v) {
      this.childNodes = [];
      this.appendChild(new Text(v));
    }
    getBoundingClientRect() {
      return {left: parseInt(this.style.left || '0', 10), top: parseInt(this.style.top || '0', 10)};
    }
    set innerHTML(html) {
      this.childNodes = [];
      for (const n of parse(html, this.ownerDocument)) this.appendChild(n);
    }
  }

  class HTMLObjectElement extends Element {}

  class Template extends Element {
    constructor() {
      super('template');
      this.content = new Fragment();
    }
    set innerHTML(html) {
      this.content = new Fragment();
      for (const n of parse(html, this.ownerDocument)) this.content.appendChild(n);
    }
  }

  function make(tag, doc) {
    const t = tag.toLowerCase();
    const e = t === 'object' ? new HTMLObjectElement(t) : t === 'template' ? new Template() : new Element(t);
    e.ownerDocument = doc;
    return e;
  }

  const VOID = new Set(['input', 'meta', 'br', 'img', 'hr', 'link']);

  // Markup of plain elements, attributes (quoted or not) and text.
  function parse(html, doc) {
    const top = new Fragment();
    const stack = [top];
    const re = /<\/([a-zA-Z0-9]+)\s*>|<([a-zA-Z0-9]+)((?:\s+[^\s=>]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))?)*)\s*\/?>|([^<]+)/g;
    let m;
    while ((m = re.exec(html)) !== null) {
      const parent = stack[stack.length - 1];
      if (m[1]) {
        for (let i = stack.length - 1; i > 0; i--) {
          if (stack[i].tagName.toLowerCase() === m[1].toLowerCase()) {
            stack.length = i;
            break;
          }
        }
      } else if (m[2]) {
        const e = make(m[2], doc);
        const attrs = /([^\s=>]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/g;
        let a;
        while ((a = attrs.exec(m[3] || '')) !== null) {
          const v = a[2] !== undefined ? a[2] : a[3] !== undefined ? a[3] : a[4] !== undefined ? a[4] : '';
          e.setAttribute(a[1], v.replace(/&quot;/g, '"').replace(/&amp;/g, '&'));
        }
        parent.appendChild(e);
        if (!VOID.has(e.tagName.toLowerCase())) stack.push(e);
      } else if (m[4]) {
        parent.appendChild(new Text(m[4]));
      }
    }
    return top.childNodes.slice();
  }

  class Document extends Node {
    constructor(html) {
      super(9);
      this.characterSet = 'GB2312';
      for (const n of parse(html, this)) this.appendChild(n);
    }
    get body() { return this.getElementsByTagName('body')[0] || null; }
    get documentElement() { return this.getElementsByTagName('html')[0] || null; }
    createElement(tag) { return make(tag, this); }
    getElementById(id) { return this.descendants().find((e) => e.id === id) || null; }
  }
  return {Node, Element, HTMLObjectElement, Document, MutationObserver};
}

// A window over `html` whose agent is `agent(path, headers, body)`: it
// returns {status, body} (status 200 when absent) or throws as a network
// failure does.
function makeWindow(html, agent, options = {}) {
  const {Node, Element, HTMLObjectElement, Document, MutationObserver} = makeDom();
  const win = new Node(0);
  const doc = new Document(html);
  win.document = doc;
  win.HTMLObjectElement = HTMLObjectElement;
  // The observers never call back on their own: what they queued is taken.
  if (options.observer) win.MutationObserver = MutationObserver;
  win.Element = Element;
  win.Error = Error;
  win.TypeError = TypeError;
  win.EvalError = EvalError;
  win.Function = options.noEval
    ? function () { throw new EvalError("Refused to evaluate a string as JavaScript because 'unsafe-eval' is not allowed"); }
    : Function;
  win.location = {href: 'https://forms.example.cn/form.html', origin: 'https://forms.example.cn'};
  win.lines = [];
  win.console = {warn: (t) => win.lines.push(t), error: (t) => win.lines.push(String(t)), log() {}};
  win.requests = [];
  win.timers = [];
  win.setTimeout = (fn) => win.timers.push(fn);
  win.runTimers = () => {
    while (win.timers.length > 0) {
      try {
        win.timers.shift()();
      } catch (e) {
        win.lines.push('uncaught: ' + e.message);
      }
    }
  };
  win.XMLHttpRequest = class {
    constructor() { this.headers = {}; }
    open(method, url, async) {
      this.method = method;
      this.url = url;
      this.async = async;
    }
    setRequestHeader(name, value) { this.headers[name] = value; }
    send(body) {
      const path = this.url.replace(/^http:\/\/[^/]+/, '');
      const parsed = JSON.parse(body);
      win.requests.push({path, headers: this.headers, body: parsed, async: this.async, method: this.method});
      const r = agent(path, this.headers, parsed);
      this.status = r.status || 200;
      this.responseText = JSON.stringify(r.body);
    }
  };
  let blobs = 0;
  win.revoked = [];
  win.Blob = class {
    constructor(parts, opts) {
      this.parts = parts;
      this.type = opts && opts.type;
    }
  };
  win.URL = {createObjectURL: () => 'blob:' + ++blobs, revokeObjectURL: (u) => win.revoked.push(u)};
  win.beacons = [];
  win.navigator = {sendBeacon: (url, blob) => win.beacons.push({url, blob})};
  if (options.policy) doc.permissionsPolicy = {allowsFeature: (f) => !options.policy.includes(f)};
  return win;
}

module.exports = {makeWindow};
