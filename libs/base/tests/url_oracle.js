// Reference oracle for the URL differential test: reads a JSON document
// {"bases": [text...], "cases": [[input, base index or -1]...]} from the file
// named on the command line and prints, for each case, what Node's WHATWG URL
// class makes of it:
// [accepted, href, origin, protocol, username, password, hostname, port, pathname].
'use strict';
const fs = require('fs');

const doc = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const bases = doc.bases.map((b) => new URL(b));
const out = doc.cases.map(([input, baseIndex]) => {
  try {
    const url = baseIndex < 0 ? new URL(input) : new URL(input, bases[baseIndex]);
    return [
      true, url.href, url.origin, url.protocol, url.username, url.password, url.hostname,
      url.port, url.pathname,
    ];
  } catch (e) {
    return [false, '', '', '', '', '', '', '', ''];
  }
});
process.stdout.write(JSON.stringify(out));
