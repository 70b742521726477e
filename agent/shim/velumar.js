// velumar.js: makes the seal control's <object> elements of an unchanged
// legacy page work in a modern browser. Members and properties are reached
// by name without case, as in Internet Explorer; every call is one
// synchronous request to the local agent, whose reply carries the result,
// the page changes, the seal pictures and the events raised, which are
// applied and fired before the call returns. Plain ES2020, no build step:
// loaded as the extension's MAIN-world content script at document_start, or
// by <script src="http://127.0.0.1:PORT/velumar.js">.
(function (root) {
  'use strict';

  const CLASSID = 'clsid:5b1e3c2a-9d47-4f60-8a13-2c7e9f0b4d81';
  const DEFAULT_AGENT = 'http://127.0.0.1:27581';
  // Every member: "m" method or "g" property get, then the result the
  // member prepares ("i" number, "s" text, "u" none), then "p" when the
  // property can be assigned.
  const MEMBERS = /*members*/{"WebSInfoOne": "gi", "HttpAddress": "gsp", "RemoteID": "gsp",
    "TipBKLeftColor": "gip", "TipBKRightColor": "gip", "TipLineColor": "gip",
    "TipTitleColor": "gip", "TipTextColor": "gip", "AdditionalInfo": "gsp",
    "ShowWebSeals": "mi", "SetStoreData": "mi", "GetStoreData": "ms", "SetSignData": "mu",
    "GetLastLog": "ms", "SetPosition": "mu", "AddSeal": "ms", "HandWrite": "ms", "FindSeal": "ms",
    "DelSeal": "mi", "VerifyDoc": "mi", "VerifySeal": "mi", "LockSeal": "mi",
    "GetRetCodeStr": "ms", "HandWritePop": "ms", "SetSealSignData": "mi",
    "LockSealPosition": "mi", "SetSealComment": "ms", "SetCurrUser": "mu", "SetCurrTime": "mi",
    "SetMenuItem": "mi", "GetSealBP": "mi", "DelLocalFile": "mu", "GetTempFileName": "ms",
    "GetSealPosX": "mi", "GetSealPosY": "mi", "GetSealWidth": "mi", "GetSealHeight": "mi",
    "MoveSealPosition": "mi", "GetSealZoom": "mi", "SetSealZoom": "mu", "GetSealInfo": "ms",
    "DrawHDC": "mi", "SetDocAutoVerify": "mi", "Login": "mu", "GetStoreDataEx": "ms",
    "ReNameSeal": "mi", "SetCurrentForm": "mi", "GetCurrentFormName": "ms",
    "SetWatermarkString": "mi", "GetPosition": "ms", "ShowSeal": "mi", "MovePopWnd": "mu",
    "GetSealBmpString": "ms", "GetHashFromFile": "ms", "GetCertInfo": "ms",
    "GetSealBmpToFile": "mi", "SetCurrCertUser": "mu", "AdjustFlag": "mi", "SetDocID": "mi",
    "GetSealData": "ms", "VerifySpecData": "mi", "CardLogin": "mi", "CertSignData": "ms",
    "SetPredefHWRect": "mi", "ShowDialog": "ms", "GetCurrUser": "ms"}/*end*/;
  const MIRRORED_TAGS = new Set(['html', 'body', 'form', 'input', 'select', 'textarea', 'button',
    'object']);
  const MIRRORED_ATTRIBUTES = new Set(['id', 'name', 'type', 'classid', 'style', 'readonly',
    'disabled', 'value', 'width', 'height']);
  const JSCRIPT_HANDLER = /function\s+([A-Za-z_$][\w$]*)\s*::\s*([A-Za-z_$][\w$]*)\s*\(/g;

  // Rewrites each "function ID::Event(" of a JScript source into an ordinary
  // function bound as the handler of event Event of element ID. Lines keep
  // their numbers. The source unchanged when it has none.
  function rewriteJScript(source) {
    const bound = [];
    const text = source.replace(JSCRIPT_HANDLER, (all, id, event) => {
      const name = '__velumar$' + id + '$' + event;
      bound.push([id, event, name]);
      return 'function ' + name + '(';
    });
    if (bound.length === 0) return source;
    return text + '\n;' + bound.map(([id, event, name]) =>
      '__velumarBind(' + JSON.stringify(id) + ', ' + JSON.stringify(event) + ', ' + name + ');')
      .join('');
  }

  // "NotifyDelSeal(a, b)" of a <script for event>: the name and parameters.
  function parseEventAttribute(text) {
    const m = /^\s*([A-Za-z_$][\w$]*)\s*(?:\(([^)]*)\))?\s*$/.exec(text || '');
    if (!m) return null;
    const params = (m[2] || '').split(',').map((p) => p.trim()).filter((p) => p.length > 0);
    for (const p of params) if (!/^[A-Za-z_$][\w$]*$/.test(p)) return null;
    return {name: m[1], params};
  }

  function base64ToBytes(text) {
    const raw = root.atob ? root.atob(text) : Buffer.from(text, 'base64').toString('binary');
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  function install(win) {
    const doc = win.document;
    const con = win.console;
    const said = new Set();
    // One console line per kind of trouble.
    function tell(kind, text) {
      if (said.has(kind)) return;
      said.add(kind);
      con.warn('velumar: ' + text);
    }

    // The agent's address: the extension's (VelumarAgent.url), else the
    // origin of the shim's own <script src> on loopback, else the default.
    const script = doc.currentScript;
    let agent = DEFAULT_AGENT;
    const given = win.VelumarAgent && win.VelumarAgent.url;
    if (typeof given === 'string' && /^http:\/\/(127\.0\.0\.1|localhost):\d+\/?$/.test(given)) {
      agent = given.replace(/\/$/, '');
    } else if (script && script.src && /^http:\/\/(127\.0\.0\.1|localhost):\d+\//.test(script.src)) {
      agent = script.src.replace(/^(http:\/\/[^/]+).*$/, '$1');
    }

    // --- Keys -----------------------------------------------------------
    const keyOf = new WeakMap();
    const byKey = new Map();
    let nextKey = 1;
    function keyFor(el) {
      let k = keyOf.get(el);
      if (k === undefined) {
        k = nextKey++;
        keyOf.set(el, k);
        byKey.set(k, el);
      }
      return k;
    }
    function setKey(el, k) {
      keyOf.set(el, k);
      byKey.set(k, el);
    }

    function tagOf(el) { return String(el.tagName || '').toLowerCase(); }
    function isControl(el) {
      return !!el && tagOf(el) === 'object' &&
        String(el.getAttribute('classid') || '').toLowerCase() === CLASSID;
    }
    function isMirrored(el) {
      return MIRRORED_TAGS.has(tagOf(el)) || el.hasAttribute('id') || el.hasAttribute('name') ||
        keyOf.has(el);
    }
    function isField(el) {
      const t = tagOf(el);
      return t === 'input' || t === 'select' || t === 'textarea';
    }
    function attributesOf(el) {
      const out = [];
      for (const a of Array.from(el.attributes)) {
        if (MIRRORED_ATTRIBUTES.has(a.name.toLowerCase())) out.push([a.name, a.value]);
      }
      return out;
    }

    // --- The mirror -----------------------------------------------------
    // What was last sent (or applied from a reply) per key.
    let sent = new Map();
    let sentShape = '';
    let pageChanged = true;  // structure or attributes may have changed
    const observer = win.MutationObserver ? new win.MutationObserver(() => { pageChanged = true; })
      : null;

    function scan() {
      const nodes = [];
      const all = doc.getElementsByTagName('*');
      const stack = [];  // mirrored ancestors: [element, key]
      for (const el of Array.from(all)) {
        if (!isMirrored(el)) continue;
        while (stack.length > 0 && !stack[stack.length - 1][0].contains(el)) stack.pop();
        const k = keyFor(el);
        const node = {k, p: stack.length > 0 ? stack[stack.length - 1][1] : 0, t: tagOf(el)};
        const a = attributesOf(el);
        if (a.length > 0) node.a = a;
        if (isField(el)) node.v = String(el.value === undefined ? '' : el.value);
        nodes.push(node);
        stack.push([el, k]);
      }
      return nodes;
    }
    function scrollOf() {
      const b = doc.body;
      return b ? [Math.round(b.scrollLeft || 0), Math.round(b.scrollTop || 0)] : [0, 0];
    }
    function remember(nodes, scroll) {
      sent = new Map();
      for (const n of nodes) sent.set(n.k, {a: JSON.stringify(n.a || []), v: n.v});
      sentShape = nodes.map((n) => n.k + ':' + n.p).join(',') + '|' + scroll.join(',');
    }
    // The "page" member of a request: the whole mirror when elements came,
    // went or moved, else what changed; nothing when nothing did.
    function mirror(forceFull) {
      // Observer callbacks come later; what script changed so far is queued.
      if (observer && observer.takeRecords().length > 0) pageChanged = true;
      if (!forceFull && !pageChanged && observer) {
        // Only values can have changed: script or the user typing.
        const changed = [];
        for (const [k, s] of sent) {
          if (s.v === undefined) continue;
          const el = byKey.get(k);
          const v = String(el.value === undefined ? '' : el.value);
          if (v !== s.v) {
            changed.push({k, v});
            s.v = v;
          }
        }
        return changed.length > 0 ? {nodes: changed} : undefined;
      }
      if (observer) observer.takeRecords();
      pageChanged = false;
      const nodes = scan();
      const scroll = scrollOf();
      const shape = nodes.map((n) => n.k + ':' + n.p).join(',') + '|' + scroll.join(',');
      if (forceFull || shape.split('|')[0] !== sentShape.split('|')[0]) {
        remember(nodes, scroll);
        return {full: true, nodes, scroll};
      }
      const changed = [];
      for (const n of nodes) {
        const s = sent.get(n.k);
        const c = {k: n.k};
        const a = JSON.stringify(n.a || []);
        if (a !== s.a) c.a = n.a || [];
        if (n.v !== undefined && n.v !== s.v) c.v = n.v;
        if (c.a !== undefined || c.v !== undefined) changed.push(c);
      }
      const page = changed.length > 0 ? {nodes: changed} : {};
      if (shape !== sentShape) page.scroll = scroll;
      remember(nodes, scroll);
      return page.nodes || page.scroll ? page : undefined;
    }

    // --- Transport ------------------------------------------------------
    let token = null;
    let state = 'closed';  // closed, open, missing (no agent or refused)
    let dismissing = 0;    // > 0 while the page is being dismissed
    let eventSource = null;

    function syncXhrAllowed() {
      const policy = doc.permissionsPolicy || doc.featurePolicy;
      if (policy && typeof policy.allowsFeature === 'function' && !policy.allowsFeature('sync-xhr')) {
        tell('sync-xhr', "this page's Permissions-Policy forbids sync-xhr: the seal control " +
          'cannot answer, its members give the results of a missing control');
        return false;
      }
      return true;
    }

    // One synchronous POST; the parsed reply, or null when the agent did not answer.
    function post(path, body) {
      const xhr = new win.XMLHttpRequest();
      try {
        xhr.open('POST', agent + path, false);
        xhr.setRequestHeader('Content-Type', 'application/json');
        xhr.setRequestHeader('X-Velumar', '1');
        if (token) xhr.setRequestHeader('X-Velumar-Session', token);
        xhr.send(JSON.stringify(body));
      } catch (e) {
        if (dismissing > 0) return null;
        tell('agent', 'the seal agent at ' + agent + ' does not answer (' + (e && e.message) +
          '): the seal control is missing, its members answer as without it');
        return null;
      }
      if (xhr.status === 200) {
        try {
          return JSON.parse(xhr.responseText);
        } catch (e) {
          tell('reply', 'the seal agent answered something that is not JSON');
          return null;
        }
      }
      if (xhr.status === 403) {
        tell('refused', 'the seal agent refused this page (' + win.location.origin +
          ' is not on its list of origins): the seal control is missing');
      } else if (xhr.status === 0) {
        tell('agent', 'the seal agent at ' + agent + ' does not answer: the seal control is ' +
          'missing, its members answer as without it');
      } else {
        tell('status' + xhr.status, 'the seal agent answered HTTP ' + xhr.status);
        try {
          return JSON.parse(xhr.responseText);
        } catch (e) {
          return null;
        }
      }
      return null;
    }

    function open() {
      if (state !== 'closed') return state === 'open';
      if (!syncXhrAllowed()) {
        state = 'missing';
        return false;
      }
      if (observer) observer.takeRecords();
      pageChanged = false;
      const nodes = scan();
      const scroll = scrollOf();
      remember(nodes, scroll);
      const reply = post('/v1/session', {
        op: 'open', v: 1, url: String(win.location && win.location.href || ''),
        charset: String(doc.characterSet || doc.charset || 'UTF-8'),
        window: {left: Math.round(win.screenX || 0) + Math.round(((win.outerWidth || 0) - (win.innerWidth || 0)) / 2),
          top: Math.round(win.screenY || 0) + Math.round((win.outerHeight || 0) - (win.innerHeight || 0))},
        page: {full: true, nodes, scroll}});
      if (!reply || typeof reply.token !== 'string') {
        if (reply && reply.error) tell('open', 'the seal agent did not open a session: ' + reply.error);
        state = 'missing';
        return false;
      }
      token = reply.token;
      state = 'open';
      if (win.EventSource) {
        try {
          eventSource = new win.EventSource(agent + '/v1/events?session=' + encodeURIComponent(token));
          eventSource.onmessage = (m) => {
            let message;
            try { message = JSON.parse(m.data); } catch (e) { return; }
            applyReply(message);
            fireEvents(message.events);
          };
        } catch (e) {
          tell('events', 'no event stream from the seal agent: ' + (e && e.message));
        }
      }
      return true;
    }

    // --- Replies --------------------------------------------------------
    const pictureUrls = new Map();  // holder key -> blob: URL shown

    function showPicture(p) {
      const div = byKey.get(p.k);
      if (!div) return;
      let img = null;
      for (const c of Array.from(div.children || [])) {
        if (tagOf(c) === 'img' && c.getAttribute('data-velumar') === 'picture') img = c;
      }
      const old = pictureUrls.get(p.k);
      if (!p.png) {
        if (img) img.remove();
        if (old) win.URL.revokeObjectURL(old);
        pictureUrls.delete(p.k);
        return;
      }
      if (!img) {
        img = doc.createElement('img');
        img.setAttribute('data-velumar', 'picture');
        img.setAttribute('alt', '');
        img.setAttribute('style', 'position:absolute;left:0;top:0;width:100%;height:100%;' +
          'pointer-events:none;border:0');
        div.appendChild(img);
      }
      const url = win.URL.createObjectURL(new win.Blob([base64ToBytes(p.png)], {type: 'image/png'}));
      img.setAttribute('src', url);
      pictureUrls.set(p.k, url);
      if (old) win.URL.revokeObjectURL(old);
    }

    function applyOps(ops) {
      for (const op of ops || []) {
        if (op.op === 'insert') {
          const parent = op.p === 0 ? doc.body : byKey.get(op.p);
          if (!parent) continue;
          const template = doc.createElement('template');
          template.innerHTML = op.html;
          const fragment = template.content;
          const made = Array.from(fragment.querySelectorAll('*'));
          made.forEach((el, i) => { if (op.keys[i] !== undefined) setKey(el, op.keys[i]); });
          const after = op.after ? byKey.get(op.after) : null;
          if (after && after.parentNode) after.parentNode.insertBefore(fragment, after.nextSibling);
          else parent.insertBefore(fragment, parent.firstChild);
          for (const el of made) if (isControl(el)) watchHolder(el);
        } else if (op.op === 'attr') {
          const el = byKey.get(op.k);
          if (!el) continue;
          for (const [name, value] of op.set || []) el.setAttribute(name, value);
          for (const name of op.del || []) el.removeAttribute(name);
        } else if (op.op === 'value') {
          const el = byKey.get(op.k);
          if (el) el.value = op.v;
        } else if (op.op === 'remove') {
          const el = byKey.get(op.k);
          if (el) el.remove();
        }
      }
    }

    function applyReply(reply) {
      const changed = (reply.page && reply.page.length > 0) || (reply.pictures && reply.pictures.length > 0);
      applyOps(reply.page);
      for (const p of reply.pictures || []) showPicture(p);
      if (changed) {
        // What the page shows now is what the session has: nothing to send back.
        if (observer) observer.takeRecords();
        pageChanged = false;
        remember(scan(), scrollOf());
      }
      if (reply.cursor !== undefined) {
        for (const p of pictureUrls.keys()) {
          const div = byKey.get(p);
          if (div) div.style.cursor = reply.cursor === 1002 || reply.cursor === 32642 ? 'move' : '';
        }
      }
    }

    // --- Events ---------------------------------------------------------
    const attached = new WeakMap();  // element -> [{name, fn}]
    const boundById = [];             // [{id, name, fn}] from JScript handlers
    const compiled = new WeakMap();   // <script for> -> {name, fn} | null

    function sameName(a, b) {
      a = String(a).toLowerCase();
      b = String(b).toLowerCase();
      return a === b || a === 'on' + b;
    }
    function handlersOf(el, name) {
      const out = [];
      const id = el.getAttribute('id') || '';
      for (const s of Array.from(doc.getElementsByTagName('script'))) {
        const forId = s.getAttribute('for');
        if (forId === null || forId.toLowerCase() !== id.toLowerCase() || !id) continue;
        let c = compiled.get(s);
        if (c === undefined) {
          c = null;
          const ev = parseEventAttribute(s.getAttribute('event'));
          if (ev) {
            try {
              c = {name: ev.name, fn: new win.Function(...ev.params, s.text || s.textContent || '')};
            } catch (e) {
              if (e instanceof win.EvalError || /unsafe-eval|Content Security/i.test(String(e && e.message))) {
                tell('csp-eval', "this page's Content-Security-Policy forbids new Function: " +
                  '<script for event> handlers of the seal control cannot run');
              } else {
                con.error(e);
              }
            }
          }
          compiled.set(s, c);
        }
        if (c && sameName(name, c.name)) out.push(c.fn);
      }
      for (const h of attached.get(el) || []) if (sameName(h.name, name) || sameName(name, h.name)) out.push(h.fn);
      for (const b of boundById) {
        if (b.id.toLowerCase() === id.toLowerCase() && sameName(name, b.name)) out.push(b.fn);
      }
      return out;
    }

    function fireEvents(events) {
      for (const e of events || []) {
        const el = byKey.get(e.k);
        if (!el) continue;
        const args = (e.args || []).map(fromJson);
        for (const fn of handlersOf(el, e.name)) {
          try {
            fn.apply(el, args);
          } catch (err) {
            // A handler that throws is reported; the call goes on.
            win.setTimeout(() => { throw err; }, 0);
          }
        }
      }
    }

    win.__velumarBind = function (id, name, fn) { boundById.push({id: String(id), name: String(name), fn}); };

    // --- Calls ----------------------------------------------------------
    const lastValues = new Map();  // key + member + args -> the last result

    function toJson(v) {
      if (v === undefined) return {undefined: true};
      if (v === null || typeof v === 'number' || typeof v === 'boolean' || typeof v === 'string') return v;
      return String(v);
    }
    function fromJson(v) {
      if (v !== null && typeof v === 'object' && v.undefined === true) return undefined;
      return v;
    }
    // What a member answers without the control: the result it prepares.
    function missingResult(info) {
      const r = info[1];
      return r === 'i' ? 0 : r === 's' ? '' : undefined;
    }

    function call(el, op, member, args) {
      const info = MEMBERS[member];
      const remembered = keyFor(el) + '\u0000' + member + '\u0000' + JSON.stringify(args.map(toJson));
      if (dismissing > 0) {
        tell('dismissal', member + ' was called while the page is being dismissed, when browsers ' +
          'refuse synchronous requests: answered from the last value');
        return lastValues.has(remembered) ? lastValues.get(remembered) : missingResult(info);
      }
      if (!open()) return op === 'put' ? undefined : missingResult(info);
      const reply = post('/v1/call', {op, k: keyFor(el), member, args: args.map(toJson), page: mirror(false)});
      if (!reply) return op === 'put' ? undefined : missingResult(info);
      if (reply.ok === false) {
        if (reply.error === 'no-object') {
          // The object came after the session's last full mirror.
          const again = post('/v1/call', {op, k: keyFor(el), member, args: args.map(toJson), page: mirror(true)});
          if (again && again.ok !== false) return finish(again, remembered);
        }
        throw new win.Error(member + ' failed: the seal agent refused the call (' +
          (reply.detail || reply.error) + ')');
      }
      return finish(reply, remembered);
    }

    let lastHresult = 0;
    function finish(reply, remembered) {
      if (typeof reply.hr === 'number') lastHresult = reply.hr;
      applyReply(reply);
      fireEvents(reply.events);
      if (reply.error) {
        const e = new win.Error(reply.error.message);
        e.number = reply.error.number;
        throw e;
      }
      if (reply.unknown) return undefined;
      const value = 'result' in reply ? fromJson(reply.result) : undefined;
      lastValues.set(remembered, value);
      return value;
    }

    // --- Members on every <object> --------------------------------------
    const expandos = new WeakMap();
    const methods = new WeakMap();  // element -> {name: function}
    const proto = win.HTMLObjectElement.prototype;
    function defineMember(canonical, spelling) {
      if (Object.prototype.hasOwnProperty.call(proto, spelling)) return;
      const info = MEMBERS[canonical];
      Object.defineProperty(proto, spelling, {
        configurable: true,
        enumerable: false,
        get() {
          if (!isControl(this)) {
            const own = expandos.get(this);
            return own ? own[spelling] : undefined;
          }
          if (info[0] === 'm') {
            let m = methods.get(this);
            if (!m) methods.set(this, m = {});
            if (!m[canonical]) {
              const el = this;
              m[canonical] = function () { return call(el, 'call', canonical, Array.from(arguments)); };
            }
            return m[canonical];
          }
          return call(this, 'get', canonical, []);
        },
        set(value) {
          if (!isControl(this)) {
            let own = expandos.get(this);
            if (!own) expandos.set(this, own = {});
            own[spelling] = value;
            return;
          }
          if (info[0] === 'm' || info.indexOf('p') < 0) {
            throw new win.TypeError(canonical + ' cannot be assigned');
          }
          call(this, 'put', canonical, [value]);
        },
      });
    }
    for (const name of Object.keys(MEMBERS)) {
      const spellings = new Set([name, name.toLowerCase(), name.toUpperCase(),
        name[0].toLowerCase() + name.slice(1)]);
      for (const s of spellings) defineMember(name, s);
    }

    // attachEvent/detachEvent: the control's events on its objects; DOM
    // events elsewhere, as IE-era pages use them.
    function attach(target, name, fn) {
      if (typeof fn !== 'function') return false;
      if (isControl(target)) {
        const list = attached.get(target) || [];
        list.push({name: String(name).replace(/^on/i, ''), fn});
        attached.set(target, list);
        return true;
      }
      target.addEventListener(String(name).replace(/^on/i, ''), fn, false);
      return true;
    }
    function detach(target, name, fn) {
      if (isControl(target)) {
        const list = attached.get(target) || [];
        const bare = String(name).replace(/^on/i, '');
        const i = list.findIndex((h) => h.fn === fn && h.name.toLowerCase() === bare.toLowerCase());
        if (i >= 0) list.splice(i, 1);
        return;
      }
      target.removeEventListener(String(name).replace(/^on/i, ''), fn, false);
    }
    const elementProto = win.Element.prototype;
    if (!elementProto.attachEvent) {
      Object.defineProperty(elementProto, 'attachEvent', {configurable: true, writable: true,
        value(name, fn) { return attach(this, name, fn); }});
      Object.defineProperty(elementProto, 'detachEvent', {configurable: true, writable: true,
        value(name, fn) { detach(this, name, fn); }});
    } else {
      const own = proto.attachEvent;
      Object.defineProperty(proto, 'attachEvent', {configurable: true, writable: true,
        value(name, fn) { return isControl(this) ? attach(this, name, fn) : own.call(this, name, fn); }});
    }
    if (!win.attachEvent) {
      win.attachEvent = (name, fn) => { win.addEventListener(String(name).replace(/^on/i, ''), fn, false); return true; };
      win.detachEvent = (name, fn) => { win.removeEventListener(String(name).replace(/^on/i, ''), fn, false); };
    }

    // --- Pointer input on holders ---------------------------------------
    const watched = new WeakSet();
    let dragging = false;
    function pointer(el, kind, e) {
      if (state !== 'open') return;
      const div = el.parentNode && keyOf.has(el.parentNode) ? el.parentNode : el;
      const r = div.getBoundingClientRect();
      const reply = post('/v1/call', {op: 'mouse', k: keyFor(div), kind,
        x: Math.round(e.clientX - r.left), y: Math.round(e.clientY - r.top),
        screenX: Math.round(e.screenX), screenY: Math.round(e.screenY), page: mirror(false)});
      if (reply && reply.ok !== false) {
        applyReply(reply);
        fireEvents(reply.events);
      }
    }
    function watchHolder(object) {
      const div = object.parentNode;
      if (!div || watched.has(div)) return;
      watched.add(div);
      const name = ['l', 'm', 'r'];
      div.addEventListener('mousedown', (e) => {
        dragging = e.button === 0;
        pointer(object, name[e.button] + 'down', e);
      });
      div.addEventListener('mouseup', (e) => {
        dragging = false;
        pointer(object, name[e.button] + 'up', e);
      });
      div.addEventListener('dblclick', (e) => pointer(object, 'ldblclk', e));
      div.addEventListener('mousemove', (e) => { if (dragging) pointer(object, 'move', e); });
      div.addEventListener('contextmenu', (e) => e.preventDefault());
    }

    // --- Page dismissal -------------------------------------------------
    function during(type) {
      win.addEventListener(type, () => {
        dismissing++;
        win.setTimeout(() => { dismissing--; }, 0);
      }, true);
    }
    during('beforeunload');
    doc.addEventListener('visibilitychange', () => {
      dismissing++;
      win.setTimeout(() => { dismissing--; }, 0);
    }, true);
    win.addEventListener('pagehide', () => {
      dismissing++;
      if (token && win.navigator && win.navigator.sendBeacon) {
        win.navigator.sendBeacon(agent + '/v1/close',
          new win.Blob([JSON.stringify({session: token})], {type: 'application/json'}));
      }
      if (eventSource) eventSource.close();
      token = null;
      state = 'closed';
    }, true);
    win.addEventListener('pageshow', (e) => { if (e.persisted) dismissing = 0; }, true);
    if (doc.addEventListener) {
      doc.addEventListener('securitypolicyviolation', (e) => {
        if (String(e.blockedURI || '').startsWith('blob')) {
          tell('csp-blob', "this page's Content-Security-Policy forbids blob: images: the seal " +
            'pictures cannot be shown');
        }
      });
    }

    // --- JScript handlers ------------------------------------------------
    // A block holding "function ID::Event(" is a syntax error to the
    // browser: it is neutralised as soon as the parser shows it, and its
    // rewritten copy runs when the parser has moved past its end tag.
    const pending = [];
    function runRewritten(s) {
      const copy = doc.createElement('script');
      copy.text = rewriteJScript(s.text || s.textContent || '');
      s.parentNode.insertBefore(copy, s.nextSibling);
    }
    function neutralise(s) {
      if (s.__velumar || s.src || s.getAttribute('for') !== null) return;
      JSCRIPT_HANDLER.lastIndex = 0;
      if (!JSCRIPT_HANDLER.test(s.text || s.textContent || '')) return;
      s.__velumar = true;
      s.setAttribute('type', 'text/x-velumar-jscript');
      pending.push(s);
    }
    function flushPending(force) {
      for (let i = 0; i < pending.length;) {
        const s = pending[i];
        if (force || s.nextSibling || (s.parentNode && s.parentNode.nextSibling)) {
          pending.splice(i, 1);
          runRewritten(s);
        } else {
          i++;
        }
      }
    }
    if (win.MutationObserver) {
      new win.MutationObserver((records) => {
        for (const r of records) {
          const t = r.target;
          if (t && tagOf(t) === 'script') neutralise(t);
          for (const n of Array.from(r.addedNodes || [])) {
            if (n.nodeType === 1 && tagOf(n) === 'script') neutralise(n);
            else if (n.nodeType === 3 && n.parentNode && tagOf(n.parentNode) === 'script') neutralise(n.parentNode);
          }
        }
        flushPending(false);
      }).observe(doc, {childList: true, subtree: true, characterData: true});
      doc.addEventListener('DOMContentLoaded', () => flushPending(true));
    }
    if (observer) {
      observer.observe(doc, {childList: true, subtree: true, attributes: true});
    }
    // Scripts already in the page (the shim loaded by <script src>).
    for (const s of Array.from(doc.getElementsByTagName('script'))) if (s !== script) neutralise(s);
    flushPending(false);

    // For test pages: the HRESULT of the last call, as velumar-host's host.hresult.
    return {call, mirror, applyReply, fireEvents, state: () => state, agent: () => agent,
      hresult: () => lastHresult};
  }

  if (typeof module === 'object' && module.exports) {
    module.exports = {install, rewriteJScript, parseEventAttribute, MEMBERS};
  } else if (root.HTMLObjectElement && !root.__velumarShim) {
    root.__velumarShim = install(root);
  }
})(typeof window !== 'undefined' ? window : globalThis);
