'use strict';
// The https server of the test pages, on 127.0.0.1 only. Pages are kept in
// UTF-8 under tests/browser/pages; a page whose name ends in .gb2312.html is
// served in GB2312 (converted by iconv) with that charset, as the deployed
// sites serve theirs. "{{NAME}}" in a page is replaced by the server's
// variable NAME (the agent's address, for the <script src> form). Each
// request is recorded with its Host header. Files of `rawDirs` (the host's
// page tests) are served as they are, their charset left to their <meta>.
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');

const pagesDir = path.join(__dirname, '..', 'pages');

function render(file, vars) {
  let text = fs.readFileSync(file, 'utf8');
  text = text.replace(/\{\{([A-Z_]+)\}\}/g, (all, name) => {
    if (!(name in vars)) throw new Error(`${file}: no value for {{${name}}}`);
    return vars[name];
  });
  if (file.endsWith('.gb2312.html')) {
    return {body: execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GB2312'], {input: text}),
            type: 'text/html; charset=gb2312'};
  }
  const types = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8'};
  return {body: Buffer.from(text), type: types[path.extname(file)] || 'application/octet-stream'};
}

const rawTypes = {'.html': 'text/html', '.js': 'text/javascript', '.png': 'image/png'};

async function startPageServer({cert, key, vars = {}, rawDirs = []}) {
  const dirs = [pagesDir, ...rawDirs];
  const requests = [];
  const server = https.createServer({cert, key}, (req, res) => {
    requests.push({host: req.headers.host, url: req.url});
    const name = decodeURIComponent(new URL(req.url, 'https://x').pathname).replace(/^\/+/, '');
    const file = dirs.map((d) => path.join(d, name)).find((f) =>
      !name.includes('..') && fs.existsSync(f) && fs.statSync(f).isFile());
    if (!file) {
      res.writeHead(404, {'Content-Type': 'text/plain'});
      res.end('not found');
      return;
    }
    try {
      const {body, type} = file.startsWith(pagesDir + path.sep) ? render(file, server.vars) :
        {body: fs.readFileSync(file), type: rawTypes[path.extname(file)] || 'application/octet-stream'};
      res.writeHead(200, {'Content-Type': type, 'Cache-Control': 'no-store'});
      res.end(body);
    } catch (e) {
      res.writeHead(500, {'Content-Type': 'text/plain'});
      res.end(String(e.message));
    }
  });
  server.vars = vars;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  server.port = server.address().port;
  server.requests = requests;
  server.origin = (host) => `https://${host}:${server.port}`;
  return server;
}

module.exports = {startPageServer, pagesDir};
