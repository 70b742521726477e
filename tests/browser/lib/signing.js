'use strict';
// What signing pages need, made as the deployment makes it: a certificate
// and key by the openssl command, a PFX of them under the control's default
// PFX password, and a password-protected seal store by velumar-sealmaker in
// the user's data folder: the seal "合同专用章" (HT-1) first, then
// "财务专用章" (CW-2), which has a password of its own.
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {sourceDir} = require('./env');

const storePassword = 'Store-Pw-8812';
const sealPassword = 'Seal-Pw-4471';

function defaultPfxPassword() {
  const text = fs.readFileSync(path.join(sourceDir, 'platform', 'builtin_settings.h'), 'utf8');
  const m = text.match(/defaultPfxPassword = "([^"]*)"/);
  if (!m) throw new Error('platform/builtin_settings.h: no defaultPfxPassword');
  return m[1];
}

function makeSigner(build, folder, env, storeName) {
  const f = (n) => path.join(folder, n);
  const quiet = {stdio: 'ignore', env};
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('k.pem'), '-out', f('c.pem'),
    '-subj', '/O=Velumar Browser/CN=Signer', '-days', '30'], quiet);
  execFileSync('openssl', ['x509', '-in', f('c.pem'), '-outform', 'DER', '-out', f('c.der')], quiet);
  execFileSync('openssl', ['pkcs12', '-export', '-inkey', f('k.pem'), '-in', f('c.pem'), '-out', f('p.pfx'),
    '-passout', `pass:${defaultPfxPassword()}`], quiet);
  for (const colour of ['E01010', '10A010']) {
    execFileSync('python3', [path.join(sourceDir, 'tests', 'pages', 'fixtures', 'seal_picture.py'),
      f(`${colour}.png`), '8', '6', colour], quiet);
  }
  const dataDir = path.join(env.XDG_DATA_HOME, 'velumar');
  fs.mkdirSync(dataDir, {recursive: true});
  execFileSync(path.join(build, 'tools', 'velumar-sealmaker'), ['store', path.join(dataDir, storeName),
    '--password', storePassword, '--cert', `me=${f('c.der')}`,
    '--seal', `picture=${f('E01010.png')},id=HT-1,name=合同专用章,display=80x60,bind=me:0x2`,
    '--seal', `picture=${f('10A010.png')},id=CW-2,name=财务专用章,display=80x60,bind=me:0x2,password=${sealPassword}`],
  quiet);
  return {pfx: fs.readFileSync(f('p.pfx')).toString('base64'), certFile: f('c.pem'), storeName};
}

// Verifies a detached-content-free signature (base64 DER, content inside)
// with openssl cms against the certificate; answers the signed content.
function verifyCms(signatureBase64, certFile, folder) {
  const sig = path.join(folder, `sig-${Date.now()}-${Math.random().toString(16).slice(2)}.der`);
  fs.writeFileSync(sig, Buffer.from(signatureBase64, 'base64'));
  return execFileSync('openssl', ['cms', '-verify', '-inform', 'DER', '-binary', '-noattr', '-in', sig,
    '-CAfile', certFile], {stdio: ['ignore', 'pipe', 'pipe']});
}

module.exports = {makeSigner, verifyCms, storePassword, sealPassword};
