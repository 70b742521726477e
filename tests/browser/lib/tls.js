'use strict';
// A test certificate authority made by the openssl command, a server
// certificate it signs for the test host names and 127.0.0.1, and the NSS
// database of $HOME/.pki/nssdb (Chromium's on Linux) or of a Firefox profile
// trusting the authority.
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

function run(cmd, args, options = {}) {
  return execFileSync(cmd, args, {stdio: ['ignore', 'pipe', 'pipe'], ...options});
}

function makeTestCa(dir, names) {
  fs.mkdirSync(dir, {recursive: true});
  const f = (n) => path.join(dir, n);
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', f('ca.key'), '-out', f('ca.pem'), '-days', '2', '-subj', '/CN=Velumar browser test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', f('server.key'), '-out', f('server.csr'), '-subj', `/CN=${names[0]}`]);
  const san = [...names.map((n) => `DNS:${n}`), 'IP:127.0.0.1'].join(',');
  fs.writeFileSync(f('server.ext'),
      `subjectAltName=${san}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n`);
  run('openssl', ['x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'),
    '-CAcreateserial', '-days', '2', '-extfile', f('server.ext'), '-out', f('server.pem')]);
  return {
    caFile: f('ca.pem'),
    cert: fs.readFileSync(f('server.pem')),
    key: fs.readFileSync(f('server.key')),
  };
}

// Adds the authority to the NSS database in `dbDir` (made when missing).
function trustInNss(dbDir, caFile) {
  fs.mkdirSync(dbDir, {recursive: true});
  if (!fs.existsSync(path.join(dbDir, 'cert9.db'))) {
    run('certutil', ['-N', '-d', `sql:${dbDir}`, '--empty-password']);
  }
  run('certutil', ['-A', '-d', `sql:${dbDir}`, '-n', 'velumar-test-ca', '-t', 'C,,', '-i', caFile]);
}

module.exports = {makeTestCa, trustInNss};
