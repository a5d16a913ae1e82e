// Validates one glTF file with the Khronos validator and prints its JSON report on stdout.
// Usage: node validate.cjs <file.gltf>   (run from a directory where `npm ci` installed
// gltf-validator). Exit code 0 when the report was produced, 2 on a usage or load failure.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

const file = process.argv[2];
if (!file) {
    console.error('usage: node validate.cjs <file.gltf>');
    process.exit(2);
}
const bytes = new Uint8Array(fs.readFileSync(file));
validator.validateBytes(bytes, {
    uri: path.basename(file),
    maxIssues: 0,
    writeTimestamp: false,
    externalResourceFunction: (uri) => Promise.reject(new Error('external resource ' + uri)),
}).then((report) => {
    process.stdout.write(JSON.stringify(report, null, 2) + '\n');
}).catch((error) => {
    console.error(String(error));
    process.exit(2);
});
