'use strict';
// The extension installer: what it writes into a staging folder (never the
// real /etc or /usr), the packed extension's signature and id, the policy and
// the external-extension file that point at it, and its refusals.
const {describe, it, before} = require('node:test');
const assert = require('node:assert/strict');
const {execFileSync, spawnSync} = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const {sourceDir, testFolder, requirements, exists} = require('./lib/env');
const {readCrx, idFromKey} = require('./lib/crx');

const installer = path.join(sourceDir, 'scripts', 'velumar-extension.sh');
const probeShim = path.join(__dirname, 'fixtures', 'probe_shim.js');
requirements([
  ['chromium (/usr/bin/chromium)', () => exists('/usr/bin/chromium')],
  ['jq', () => spawnSync('jq', ['--version']).status === 0],
]);

function runInstaller(args, env) {
  return spawnSync('bash', [installer, ...args], {env, encoding: 'utf8'});
}

function filesUnder(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, {withFileTypes: true})) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out.push(path.relative(dir, p));
    }
  };
  if (fs.existsSync(dir)) walk(dir);
  return out.sort();
}

function unpack(archive, dir) {
  fs.mkdirSync(dir, {recursive: true});
  fs.writeFileSync(path.join(dir, '..', 'archive.zip'), archive);
  execFileSync('python3', ['-m', 'zipfile', '-e', path.join(dir, '..', 'archive.zip'), dir]);
}

const keyId = (pem) => idFromKey(crypto.createPublicKey(fs.readFileSync(pem)).export({type: 'spki', format: 'der'}));

describe('extension installer', () => {
  let folder, env, origins, key;
  before(() => {
    ({folder, env} = testFolder('installer'));
    origins = path.join(folder, 'origins');
    fs.writeFileSync(origins, [
      '# the deployment\'s sites', '', 'https://Forms.Velumar.test:443', '  https://forms.velumar.test:8443  ',
      'http://127.0.0.1:8080', 'https://forms.velumar.test', '',
    ].join('\n'));
    key = path.join(folder, 'extension.pem');
  });

  it('stages the packed extension, its update manifest, the external file, the policy and the allow-list', () => {
    const dest = path.join(folder, 'stage');
    const r = runInstaller(['install', '--origins', origins, '--key', key, '--destdir', dest,
      '--port', '27600', '--shim', probeShim], env);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(fs.statSync(key).mode & 0o777, 0o600, 'a new key is kept private');
    const id = keyId(key);
    assert.deepEqual(filesUnder(dest), [
      'etc/chromium/policies/managed/velumar.json', 'etc/velumar/agent-origins',
      `usr/share/chromium/extensions/${id}.json`,
      'usr/share/velumar/extension/update.xml', 'usr/share/velumar/extension/velumar.crx',
    ]);
    for (const f of filesUnder(dest)) assert.equal(fs.statSync(path.join(dest, f)).mode & 0o777, 0o644, f);

    const crx = readCrx(fs.readFileSync(path.join(dest, 'usr/share/velumar/extension/velumar.crx')));
    assert.equal(crx.id, id, 'the crx is signed by the deployment key');
    const unpacked = path.join(folder, 'unpacked', 'files');
    unpack(crx.archive, unpacked);
    assert.deepEqual(filesUnder(unpacked), ['agent.js', 'manifest.json', 'velumar.js']);
    assert.ok(fs.readFileSync(path.join(unpacked, 'velumar.js')).equals(fs.readFileSync(probeShim)),
        'the shim is the source file itself');
    const manifest = JSON.parse(fs.readFileSync(path.join(unpacked, 'manifest.json'), 'utf8'));
    assert.equal(manifest.manifest_version, 3);
    assert.deepEqual(manifest.content_scripts, [{
      matches: ['https://forms.velumar.test/*', 'http://127.0.0.1/*'],
      js: ['agent.js', 'velumar.js'], run_at: 'document_start', world: 'MAIN', all_frames: true,
    }]);
    assert.equal(manifest.update_url, 'http://127.0.0.1:27600/extension/update.xml');
    assert.match(fs.readFileSync(path.join(unpacked, 'agent.js'), 'utf8'), /url: "http:\/\/127\.0\.0\.1:27600"/);

    const update = fs.readFileSync(path.join(dest, 'usr/share/velumar/extension/update.xml'), 'utf8');
    assert.match(update, new RegExp(`<app appid='${id}'>`));
    assert.match(update, /codebase='http:\/\/127\.0\.0\.1:27600\/extension\/velumar\.crx' version='1\.0\.0'/);
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dest, `usr/share/chromium/extensions/${id}.json`))),
        {external_crx: '/usr/share/velumar/extension/velumar.crx', external_version: '1.0.0'});
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dest, 'etc/chromium/policies/managed/velumar.json'))), {
      ExtensionInstallForcelist: [`${id};http://127.0.0.1:27600/extension/update.xml`],
      LoopbackNetworkAllowedForUrls: ['https://forms.velumar.test', 'https://forms.velumar.test:8443'],
    });
    assert.deepEqual(fs.readFileSync(path.join(dest, 'etc/velumar/agent-origins'), 'utf8').split('\n')
        .filter((l) => l && !l.startsWith('#')),
        ['https://forms.velumar.test', 'https://forms.velumar.test:8443', 'http://127.0.0.1:8080']);
  });

  it('keeps the extension id across installs with the same key, and an unpacked folder with the key gets it too', () => {
    const again = path.join(folder, 'again');
    const r = runInstaller(['install', '--origins', origins, '--key', key, '--destdir', again,
      '--version', '1.2.3', '--shim', probeShim], env);
    assert.equal(r.status, 0, r.stderr);
    const crx = readCrx(fs.readFileSync(path.join(again, 'usr/share/velumar/extension/velumar.crx')));
    assert.equal(crx.id, keyId(key));
    assert.ok(fs.existsSync(path.join(again, `usr/share/chromium/extensions/${crx.id}.json`)));
    assert.match(fs.readFileSync(path.join(again, 'usr/share/velumar/extension/update.xml'), 'utf8'),
        /velumar\.crx' version='1\.2\.3'/);

    const out = path.join(folder, 'folder-with-key');
    const f = runInstaller(['folder', '--origins', origins, '--key', key, '--out', out, '--shim', probeShim], env);
    assert.equal(f.status, 0, f.stderr);
    const manifest = JSON.parse(fs.readFileSync(path.join(out, 'manifest.json'), 'utf8'));
    assert.equal(idFromKey(Buffer.from(manifest.key, 'base64')), crx.id);
  });

  it('refuses a bad origins file or option naming the file and reason, writing nothing', () => {
    const cases = [
      ['https://*.velumar.test', /line 1: host \*\.velumar\.test is not a host name/],
      ['https://forms.velumar.test/path', /line 1: not an origin/],
      ['https://forms.velumar.test\nftp://files.velumar.test', /line 2: scheme ftp is neither https nor http/],
      ['null', /line 1: not an origin/],
      ['https://forms.velumar.test:99999', /line 1: port 99999 is out of range/],
      ['https://表单.velumar.test', /line 1: host .* is not a host name/],
      ['# nothing but a comment\n', /names no origin/],
    ];
    cases.forEach(([text, why], n) => {
      const file = path.join(folder, `bad-${n}`);
      fs.writeFileSync(file, text);
      const dest = path.join(folder, `bad-stage-${n}`);
      const r = runInstaller(['install', '--origins', file, '--key', key, '--destdir', dest, '--shim', probeShim], env);
      assert.notEqual(r.status, 0, text);
      assert.match(r.stderr, new RegExp(`${file.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}: `), text);
      assert.match(r.stderr, why, text);
      assert.deepEqual(filesUnder(dest), [], text);
    });
    const options = [
      [['--key', path.join(folder, 'not-a-key.pem')], /not-a-key\.pem: not a private key in PEM/,
        () => fs.writeFileSync(path.join(folder, 'not-a-key.pem'), 'junk')],
      [['--key', key, '--shim', path.join(folder, 'no-shim.js')], /no-shim\.js: cannot read the page shim/],
      [['--key', key, '--port', '70000'], /--port 70000 is not a port/],
      [[], /--key PEM is required/],
    ];
    for (const [extra, why, prepare] of options) {
      if (prepare) prepare();
      const dest = path.join(folder, 'bad-option-stage');
      const r = runInstaller(['install', '--origins', origins, '--destdir', dest, '--shim', probeShim, ...extra], env);
      assert.notEqual(r.status, 0, extra.join(' '));
      assert.match(r.stderr, why);
      assert.deepEqual(filesUnder(dest), []);
    }
    const ec = path.join(folder, 'ec.pem');
    execFileSync('openssl', ['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', ec]);
    const r = runInstaller(['install', '--origins', origins, '--key', ec, '--destdir', path.join(folder, 'ec-stage'),
      '--shim', probeShim], env);
    assert.match(r.stderr, /ec\.pem: not an RSA key/);
  });
});
