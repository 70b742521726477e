'use strict';
// One browser test's whole setting: its folders, a test CA trusted by the
// browser, the https page server for the test host names, velumar-agent
// allowing the origins of `agentHosts`, the extension for the hosts of
// `extensionHosts` (none: no extension) pointing at that agent (or at
// `agentUrl` when the run has no agent), and one browser started by
// `launch({env, extension, caFile})`. Everything is closed by run.close().
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {sourceDir, testFolder} = require('./env');
const {makeTestCa, trustInNss} = require('./tls');
const {startPageServer} = require('./page_server');
const {startAgent} = require('./agent');

// The unpacked extension for `origins`, made by the installer's folder
// command with the page shim of the tree (or `shim`).
function extensionFolder(env, folder, origins, agentUrl, shim) {
  const originsFile = path.join(folder, 'extension-origins');
  fs.writeFileSync(originsFile, origins.join('\n') + '\n');
  const out = path.join(folder, 'extension');
  execFileSync('bash', [path.join(sourceDir, 'scripts', 'velumar-extension.sh'), 'folder', '--origins', originsFile,
    '--out', out, '--agent', agentUrl, ...(shim ? ['--shim', shim] : [])], {env});
  return out;
}

async function startRun({name, hosts, agentHosts = hosts, extensionHosts = hosts, vars = {}, rawDirs = [],
  launch, agent = true, agentUrl = null, shim}) {
  const run = {};
  const {folder, env} = testFolder(name);
  Object.assign(run, {folder, env});
  const tls = makeTestCa(path.join(folder, 'tls'), hosts);
  trustInNss(path.join(env.HOME, '.pki', 'nssdb'), tls.caFile);
  run.server = await startPageServer({cert: tls.cert, key: tls.key, vars, rawDirs});
  run.origin = (host) => run.server.origin(host);
  try {
    if (agent) run.agent = await startAgent({env, folder, origins: agentHosts.map(run.origin)});
    const extension = extensionHosts.length ?
      extensionFolder(env, folder, extensionHosts.map(run.origin), run.agent ? run.agent.url : agentUrl, shim) : null;
    run.browser = await launch({env, extension, caFile: tls.caFile});
  } catch (e) {
    await close(run);
    throw e;
  }
  run.close = () => close(run);
  return run;
}

async function close(run) {
  if (run.browser) await run.browser.close();
  if (run.agent) await run.agent.stop();
  if (run.server) run.server.close();
}

module.exports = {startRun, extensionFolder};
