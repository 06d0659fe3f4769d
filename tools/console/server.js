// Serves the console page on an ephemeral loopback port.
'use strict';

const http = require('http');
const fs = require('fs');
const path = require('path');

const files = {
  '/console.html': 'text/html; charset=utf-8',
  '/console.js': 'text/javascript; charset=utf-8',
};

function startServer() {
  const server = http.createServer((req, res) => {
    const type = files[req.url];
    if (!type) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' });
    fs.createReadStream(path.join(__dirname, req.url)).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      server.origin = 'http://127.0.0.1:' + server.address().port;
      resolve(server);
    });
  });
}

module.exports = { startServer };
