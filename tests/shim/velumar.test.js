// The page shim over a DOM stand-in: members by name without case as one
// synchronous POST each, results and script errors, events fired in order
// before the call returns, the page changes and pictures of replies, the
// mirror sent with each call, and the clear answers where the bridge cannot
// work (no agent, page dismissal, Permissions-Policy, CSP).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const shim = require(path.join(process.env.VELUMAR_SOURCE_DIR || path.join(__dirname, '../..'),
  'agent/shim/velumar.js'));
const {makeWindow} = require('./dom_stub.js');

const CLASSID = 'CLSID:5B1E3C2A-9D47-4F60-8A13-2C7E9F0B4D81';
const PAGE = '<html><body><form name=form1 id=form1>' +
  '<input type=hidden name=SealData value="">' +
  '<textarea name=memo>note</textarea></form>' +
  '<p>text</p>' +
  '<object classid="' + CLASSID + '" id=DVelumarSeal></object>' +
  '<object classid="CLSID:00000000-0000-0000-0000-000000000000" id=Other></object>' +
  '<script for=DVelumarSeal event="NotifyDelSeal(name)">log.push("for:" + name)</script>' +
  '</body></html>';

const EMPTY = {ok: true, hr: 0, page: [], pictures: [], events: []};

// A window over PAGE with the shim installed; `calls` answers /v1/call.
function setUp(calls, options = {}) {
  const win = makeWindow(options.html || PAGE, (p, headers, body) => {
    if (options.down) throw new Error('net::ERR_CONNECTION_REFUSED');
    if (p === '/v1/session') return {body: {token: 'T1'}};
    if (p === '/v1/call') return {body: calls(body)};
    return {status: 404, body: {}};
  }, options);
  global.log = [];
  win.shim = shim.install(win);
  win.object = win.document.getElementById('DVelumarSeal');
  return win;
}

test('members by name without case: one synchronous POST each, the result returned', () => {
  const win = setUp((body) => ({...EMPTY, result: 'text of ' + body.args[0]}));
  const o = win.object;
  assert.strictEqual(o.GetRetCodeStr(0), 'text of 0');
  assert.strictEqual(o.getretcodestr(-5), 'text of -5');
  assert.strictEqual(o.GETRETCODESTR(1), 'text of 1');
  const [open, ...calls] = win.requests;
  assert.strictEqual(open.path, '/v1/session');
  assert.strictEqual(open.body.op, 'open');
  assert.strictEqual(open.body.v, 1);
  assert.strictEqual(open.body.charset, 'GB2312');
  assert.strictEqual(calls.length, 3);
  for (const r of calls) {
    assert.strictEqual(r.path, '/v1/call');
    assert.strictEqual(r.async, false);
    assert.strictEqual(r.method, 'POST');
    assert.strictEqual(r.headers['Content-Type'], 'application/json');
    assert.strictEqual(r.headers['X-Velumar'], '1');
    assert.strictEqual(r.headers['X-Velumar-Session'], 'T1');
    assert.strictEqual(r.body.member, 'GetRetCodeStr');
    assert.strictEqual(r.body.op, 'call');
  }
  assert.deepStrictEqual(calls.map((r) => r.body.args), [[0], [-5], [1]]);
  // The master's key is the one the open mirror gave it.
  const object = open.body.page.nodes.find((n) => n.t === 'object' && n.a.some((a) => a[1] === 'DVelumarSeal'));
  assert.strictEqual(calls[0].body.k, object.k);
});

test("the agent's address: the extension's, else the loopback script's, else the default", () => {
  const cases = [
    [{VelumarAgent: {url: 'http://127.0.0.1:27600'}}, 'http://127.0.0.1:27600'],
    [{VelumarAgent: {url: 'https://evil.example/'}, src: 'http://localhost:27999/velumar.js'}, 'http://localhost:27999'],
    [{src: 'https://cdn.example/velumar.js'}, 'http://127.0.0.1:27581'],
    [{}, 'http://127.0.0.1:27581'],
  ];
  for (const [given, expected] of cases) {
    const win = makeWindow(PAGE, () => ({body: {}}));
    if (given.VelumarAgent) win.VelumarAgent = given.VelumarAgent;
    if (given.src) win.document.currentScript = {src: given.src};
    assert.strictEqual(shim.install(win).agent(), expected);
  }
});

test('properties are gets and puts; arguments cross as script values', () => {
  const win = setUp((body) => ({...EMPTY, result: body.op === 'get' ? 'http://seal' : undefined}));
  const o = win.object;
  assert.strictEqual(o.HttpAddress, 'http://seal');
  o.httpaddress = 'http://other';
  o.SetPosition(undefined, null, {toString: () => 'obj'});
  const [, get, put, call] = win.requests;
  assert.deepStrictEqual([get.body.op, get.body.member, get.body.args], ['get', 'HttpAddress', []]);
  assert.deepStrictEqual([put.body.op, put.body.member, put.body.args], ['put', 'HttpAddress', ['http://other']]);
  assert.deepStrictEqual(call.body.args, [{undefined: true}, null, 'obj']);
  assert.throws(() => { o.WebSInfoOne = 3; }, TypeError);
});

test('other objects keep their own properties and reach no agent', () => {
  const win = setUp(() => EMPTY);
  const other = win.document.getElementById('Other');
  assert.strictEqual(other.GetStoreData, undefined);
  other.GetStoreData = 5;
  assert.strictEqual(other.GetStoreData, 5);
  assert.strictEqual(win.requests.length, 0);
});

test('a failing HRESULT throws with its number; an unknown name reads undefined', () => {
  let reply = {...EMPTY, hr: -2147352561,
    error: {message: 'GetRetCodeStr failed: HRESULT 0x8002000F', number: -2147352561}};
  const win = setUp(() => reply);
  assert.throws(() => win.object.GetRetCodeStr(), (e) =>
    e.message === 'GetRetCodeStr failed: HRESULT 0x8002000F' && e.number === -2147352561);
  reply = {...EMPTY, unknown: true};
  assert.strictEqual(win.object.GetStoreData(), undefined);
  reply = {ok: false, error: 'bad-request', detail: 'an argument is not a script value'};
  assert.throws(() => win.object.GetStoreData(), /refused the call \(an argument is not a script value\)/);
});

test('events fire in order before the call returns: script for, attachEvent, JScript handlers', () => {
  let returned = false;
  const win = setUp(() => ({...EMPTY, result: 0, events: [
    {k: 0, name: 'NotifyBeforeDelSeal', args: ['s1']},
    {k: 0, name: 'NotifyDelSeal', args: ['s1']},
  ].map((e) => ({...e, k: win.requests[0].body.page.nodes.find((n) => n.t === 'object').k}))}));
  const o = win.object;
  o.attachEvent('onNotifyDelSeal', function (name) {
    log.push('attached:' + name + ':' + (this === o) + ':' + returned);
  });
  const dropped = (name) => log.push('dropped:' + name);
  o.attachEvent('NotifyDelSeal', dropped);
  o.detachEvent('NotifyDelSeal', dropped);
  // A JScript handler block as the page wrote it, rewritten and run.
  const source = 'function DVelumarSeal::NotifyBeforeDelSeal(name)\n{ log.push("jscript:" + name); }';
  new Function('__velumarBind', shim.rewriteJScript(source))(win.__velumarBind);
  assert.strictEqual(o.DelSeal('s1'), 0);
  returned = true;
  assert.deepStrictEqual(log, ['jscript:s1', 'for:s1', 'attached:s1:true:false']);
});

test('a handler that throws is reported and the others still run', () => {
  const win = setUp(() => ({...EMPTY, events: [{k: win.requests[0].body.page.nodes.find((n) => n.t === 'object').k,
    name: 'NotifyDelSeal', args: ['s9']}]}));
  win.object.attachEvent('NotifyDelSeal', () => { throw new Error('page bug'); });
  win.object.attachEvent('NotifyDelSeal', (n) => log.push('second:' + n));
  win.object.DelSeal('s9');
  assert.deepStrictEqual(log, ['for:s9', 'second:s9']);
  win.runTimers();
  assert.ok(win.lines.some((l) => /page bug/.test(l)));
});

for (const observer of [false, true]) {
test('page changes apply in order; the page is mirrored whole once, then only what changed' +
  (observer ? ' (changes seen by a mutation observer)' : ' (changes found by comparing)'), () => {
  const holder = '<div id=s1 style="position:absolute;left:10px;top:20px;width:40px;height:30px">' +
    '<object classid="' + CLASSID + '" id=Ds1 style="width:100%;height:100%"></object></div>';
  let reply = EMPTY;
  const win = setUp(() => reply, {observer});
  const o = win.object;
  const open = () => win.requests[0].body.page;
  o.GetRetCodeStr(0);
  const nodes = open().nodes;
  assert.strictEqual(open().full, true);
  assert.deepStrictEqual(nodes.map((n) => n.t), ['html', 'body', 'form', 'input', 'textarea', 'object', 'object']);
  const [html, body, form, hidden, memo] = nodes;
  assert.deepStrictEqual([html.p, body.p, form.p, hidden.p, memo.p], [0, html.k, body.k, form.k, form.k]);
  assert.strictEqual(memo.v, 'note');
  assert.strictEqual(win.requests[1].body.page, undefined);  // nothing changed since open

  reply = {...EMPTY, page: [
    {op: 'insert', p: body.k, after: 0, html: holder, keys: [-1, -2]},
    {op: 'attr', k: memo.k, set: [['readonly', 'readonly']]},
    {op: 'value', k: hidden.k, v: 'record'},
    {op: 'attr', k: -1, set: [['style', 'position:absolute;left:11px']], del: ['title']},
  ]};
  o.ShowWebSeals();
  const doc = win.document;
  assert.strictEqual(doc.body.firstChild.id, 's1');
  assert.strictEqual(doc.getElementById('s1').getAttribute('style'), 'position:absolute;left:11px');
  assert.strictEqual(doc.getElementsByTagName('textarea')[0].getAttribute('readonly'), 'readonly');
  assert.strictEqual(doc.getElementsByTagName('input')[0].value, 'record');
  // The page now equals the session's model: the next call carries nothing.
  reply = EMPTY;
  o.GetRetCodeStr(0);
  assert.strictEqual(win.requests[3].body.page, undefined);
  // The user typed, script unlocked: only those two nodes go.
  doc.getElementsByTagName('textarea')[0].value = 'typed';
  doc.getElementsByTagName('textarea')[0].removeAttribute('readonly');
  o.GetRetCodeStr(0);
  assert.deepStrictEqual(win.requests[4].body.page, {nodes: [{k: memo.k, a: [['name', 'memo']], v: 'typed'}]});
  // An element came: the whole mirror again, the holder under its keys.
  doc.body.appendChild(doc.createElement('select'));
  o.GetRetCodeStr(0);
  const again = win.requests[5].body.page;
  assert.strictEqual(again.full, true);
  assert.deepStrictEqual(again.nodes.filter((n) => n.k < 0).map((n) => [n.k, n.p]), [[-1, body.k], [-2, -1]]);
  assert.strictEqual(again.nodes[again.nodes.length - 1].t, 'select');
  // A removal takes the element out.
  reply = {...EMPTY, page: [{op: 'remove', k: -1}]};
  o.DelSeal('s1');
  assert.strictEqual(doc.getElementById('s1'), null);
});
}

test('holder pictures are <img> of blob: URLs, replaced on repaint and revoked', () => {
  const holder = '<div id=s1><object classid="' + CLASSID + '" id=Ds1></object></div>';
  const png = Buffer.from([0x89, 0x50, 0x4e, 0x47]).toString('base64');
  let reply = EMPTY;
  const win = setUp(() => reply);
  const body = () => win.requests[0].body.page.nodes[1].k;
  win.object.GetRetCodeStr(0);
  reply = {...EMPTY, page: [{op: 'insert', p: body(), after: 0, html: holder, keys: [-1, -2]}],
    pictures: [{k: -1, w: 40, h: 30, png}]};
  win.object.ShowWebSeals();
  const div = win.document.getElementById('s1');
  const img = () => div.children.filter((c) => c.tagName === 'IMG');
  assert.strictEqual(img().length, 1);
  assert.strictEqual(img()[0].getAttribute('src'), 'blob:1');
  reply = {...EMPTY, pictures: [{k: -1, w: 40, h: 30, png}]};
  win.object.ShowWebSeals();
  assert.strictEqual(img().length, 1);
  assert.strictEqual(img()[0].getAttribute('src'), 'blob:2');
  assert.deepStrictEqual(win.revoked, ['blob:1']);
  reply = {...EMPTY, pictures: [{k: -1, w: 40, h: 30, png: ''}]};
  win.object.ShowWebSeals();
  assert.strictEqual(img().length, 0);
  assert.deepStrictEqual(win.revoked, ['blob:1', 'blob:2']);
});

test('no agent: one console line, members answer as without the control', () => {
  const win = setUp(() => EMPTY, {down: true});
  assert.strictEqual(win.object.GetStoreData(), '');
  assert.strictEqual(win.object.ShowWebSeals(), 0);
  assert.strictEqual(win.object.SetSignData('x'), undefined);
  assert.strictEqual(win.object.HttpAddress, '');
  assert.strictEqual(win.lines.length, 1);
  assert.match(win.lines[0], /does not answer/);
});

test('a refusing agent: one console line naming the origin', () => {
  const win = makeWindow(PAGE, () => ({status: 403, body: {}}));
  const o = (shim.install(win), win.document.getElementById('DVelumarSeal'));
  assert.strictEqual(o.GetStoreData(), '');
  assert.strictEqual(o.GetStoreData(), '');
  assert.strictEqual(win.lines.length, 1);
  assert.match(win.lines[0], /https:\/\/forms\.example\.cn/);
});

test('page dismissal: the beacon closes the session, calls answer from the last values', () => {
  const win = setUp((body) => ({...EMPTY, result: body.member === 'GetStoreData' ? 'records' : 7}));
  assert.strictEqual(win.object.GetStoreData(), 'records');
  const sent = win.requests.length;
  win.dispatch('pagehide', {persisted: false});
  assert.strictEqual(win.beacons.length, 1);
  assert.match(win.beacons[0].url, /\/v1\/close$/);
  assert.deepStrictEqual(JSON.parse(win.beacons[0].blob.parts[0]), {session: 'T1'});
  assert.strictEqual(win.beacons[0].blob.type, 'application/json');
  assert.strictEqual(win.object.GetStoreData(), 'records');
  assert.strictEqual(win.object.ShowWebSeals(), 0);  // never asked before
  assert.strictEqual(win.requests.length, sent);
  assert.strictEqual(win.lines.length, 1);
  assert.match(win.lines[0], /dismissed/);
});

test('a Permissions-Policy without sync-xhr: one line naming it, nothing sent', () => {
  const win = setUp(() => EMPTY, {policy: ['sync-xhr']});
  assert.strictEqual(win.object.GetStoreData(), '');
  assert.strictEqual(win.object.GetStoreData(), '');
  assert.strictEqual(win.requests.length, 0);
  assert.strictEqual(win.lines.length, 1);
  assert.match(win.lines[0], /Permissions-Policy forbids sync-xhr/);
});

test('a CSP without new Function: one line naming it; attached handlers still run', () => {
  const win = setUp(() => ({...EMPTY, events: [{k: win.requests[0].body.page.nodes.find((n) => n.t === 'object').k,
    name: 'NotifyDelSeal', args: ['s1']}]}), {noEval: true});
  win.object.attachEvent('NotifyDelSeal', (n) => log.push('attached:' + n));
  win.object.DelSeal('s1');
  win.object.DelSeal('s1');
  assert.deepStrictEqual(log, ['attached:s1', 'attached:s1']);
  assert.strictEqual(win.lines.length, 1);
  assert.match(win.lines[0], /Content-Security-Policy forbids new Function/);
});

test('JScript handler blocks are rewritten with their lines kept', () => {
  const cases = [
    ['var a = 1;', 'var a = 1;'],
    ['function DVelumarSeal::NotifyDelSeal(a)\n{\n}',
      'function __velumar$DVelumarSeal$NotifyDelSeal(a)\n{\n}\n;__velumarBind("DVelumarSeal", "NotifyDelSeal", __velumar$DVelumarSeal$NotifyDelSeal);'],
    ['function  X :: Y (a) {}\nfunction X::Z(){}',
      'function __velumar$X$Y(a) {}\nfunction __velumar$X$Z(){}\n;__velumarBind("X", "Y", __velumar$X$Y);__velumarBind("X", "Z", __velumar$X$Z);'],
  ];
  for (const [source, rewritten] of cases) assert.strictEqual(shim.rewriteJScript(source), rewritten);
});

test('event attributes of <script for> give the name and parameters', () => {
  const cases = [
    ['NotifyDelSeal(a)', {name: 'NotifyDelSeal', params: ['a']}],
    [' NotifyDelSeal ( a , b ) ', {name: 'NotifyDelSeal', params: ['a', 'b']}],
    ['NotifyShowComplete', {name: 'NotifyShowComplete', params: []}],
    ['Notify(a-b)', null],
    ['', null],
    [null, null],
  ];
  for (const [text, parsed] of cases) assert.deepStrictEqual(shim.parseEventAttribute(text), parsed);
});
