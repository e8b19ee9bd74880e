// Runs a deployment package under @vercel/fun's Runtime API server and
// invokes it once. Writes the function's standard output, then one line
// "result: " with the invocation's status, error kind (if any) and payload.
// Other drivers make the function the same way (createPackagedFunction).
//
//   node fun_peer.js <path of @vercel/fun> <kinesis-dump.zip> <payload.json>
'use strict';
const fs = require('fs');

// The deployment package at `zipPath` as a function of @vercel/fun (loaded
// from `modulePath`), with `variables` in its environment. Its standard
// output and error are this process's.
async function createPackagedFunction(modulePath, zipPath, variables = {}) {
  const { createFunction } = require(modulePath);
  return createFunction({
    FunctionName: 'kinesis-dump',
    Code: { ZipFile: fs.readFileSync(zipPath) },
    Handler: 'bootstrap',
    Runtime: 'provided',
    MemorySize: 128,
    Timeout: 30,
    Environment: { Variables: variables },
  });
}

async function main() {
  const [modulePath, zipPath, payloadPath] = process.argv.slice(2);
  const fn = await createPackagedFunction(modulePath, zipPath);
  try {
    const res = await fn.invoke({
      InvocationType: 'RequestResponse',
      Payload: fs.readFileSync(payloadPath, 'utf8'),
    });
    const summary = { StatusCode: res.StatusCode };
    if (res.FunctionError) summary.FunctionError = res.FunctionError;
    summary.Payload = String(res.Payload);
    process.stdout.write('result: ' + JSON.stringify(summary) + '\n');
  } finally {
    await fn.destroy();
  }
}

module.exports = { createPackagedFunction };

if (require.main === module) {
  main().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}
