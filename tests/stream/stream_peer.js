// Drives the packaged function the way Lambda does for a Kinesis stream:
// puts records on an in-memory Kinesis server (kinesalite) through the AWS
// SDK's Kinesis client, some of them aggregated by aws-kinesis-agg, reads
// each shard back with GetShardIterator and GetRecords, shapes what a shard
// gave into the event that Lambda's event source mapping sends, and invokes
// the deployment package with it under @vercel/fun's Runtime API server.
//
//   node stream_peer.js <stream peer dir> <@vercel/fun dir> <kinesis-dump.zip> <run> [NAME=VALUE...]
//
// <stream peer dir> holds node_modules with kinesalite, @aws-sdk/client-kinesis,
// @smithy/node-http-handler and aws-kinesis-agg. <run> is "batches" (every
// shard's records in one invocation each), "window" (one shard's records
// in a tumbling window of three invocations) or "limits" (records at
// Kinesis's limits and an aggregate with tags, one invocation; its user
// records are listed whatever the environment). NAME=VALUE pairs go into
// the function's environment.
//
// Output, for each invocation in turn (byte strings as lowercase hex):
//   record <sequence number> <partition key> <data>     one per stream record in the event
//   user <sequence number> <subsequence number> <partition key> <explicit hash key or -> <data>
//                                                       one per user record in an aggregate
//   state <the event's state as JSON>                   window only
//   invoke <shard id>
//   <the function's standard output>
//   result: <status code> <function error or -> <reply payload>
'use strict';
const path = require('path');
const { createPackagedFunction } = require('../runtime_api/fun_peer.js');

const region = 'us-east-1';
const account = '000000000000';
const streamName = 'kinesis-dump-test';
const streamArn = `arn:aws:kinesis:${region}:${account}:stream/${streamName}`;
const roleArn = `arn:aws:iam::${account}:role/kinesis-dump`;

const hex = (bytes) => Buffer.from(bytes).toString('hex');

// Plain records: text, every byte value, more than one line of a hex dump,
// and keys of several shapes.
function plainRecords() {
  const every = Buffer.alloc(256);
  for (let i = 0; i < 256; i++) every[i] = i;
  return [
    { pk: 'sensor-a', data: Buffer.from('{"sensor":"a","value":7}') },
    { pk: 'sensor-b', data: every },
    { pk: '42', data: Buffer.from('a key that looks like a number') },
    { pk: 'key with spaces', data: Buffer.from('x') },
    { pk: 'ключ', data: Buffer.from('héllo, wörld\n') },
    { pk: 'sensor-c', data: Buffer.from('0123456789'.repeat(9)) },
  ];
}

// Aggregated records, each the user records it holds. aws-kinesis-agg lists
// its partition key table in JavaScript's object key order, which puts keys
// that look like numbers first and so mislabels their records: such keys
// stay out of its aggregates.
function aggregates() {
  return [
    [
      { partitionKey: 'order-a', data: Buffer.from('{"order":1001}') },
      {
        partitionKey: 'order-b',
        data: Buffer.from('{"order":1002,"total":5.49}'),
        explicitHashKey: '170141183460469231731687303715884105728',
      },
      { partitionKey: 'order-a', data: Buffer.from([0, 1, 2, 0xf3, 0x89, 0x9a, 0xc2]) },
    ],
    [{ partitionKey: 'solo', data: Buffer.from('one user record alone') }],
  ];
}

// Records at Kinesis's limits and of shapes a producer may send: one byte,
// no bytes, a record of the largest size PutRecord takes (1 MiB, its
// partition key counted), a partition key of the longest 256 characters in
// three-byte UTF-8, and a gzip blob of two members (what appending
// compressed chunks makes).
function limitRecords(zlib) {
  const big = Buffer.alloc(1024 * 1024 - 3);
  for (let i = 0; i < big.length; i++) big[i] = (i * 7 + (i >> 8)) & 0xff;
  return [
    { pk: 'one', data: Buffer.from([0x00]) },
    { pk: 'none', data: Buffer.alloc(0) },
    { pk: 'max', data: big },
    { pk: '\u20ac'.repeat(256), data: Buffer.from('a key of 256 characters') },
    {
      pk: 'gzip',
      data: Buffer.concat([zlib.gzipSync(Buffer.from('one ')), zlib.gzipSync(Buffer.from('two'))]),
    },
  ];
}

// An aggregate whose user records carry tags, one of them without a value;
// aws-kinesis-agg never writes tags, so this one is written with its own
// message type.
function taggedAggregate(peerDir) {
  const common = load(peerDir, 'aws-kinesis-agg/lib/common.js');
  const crypto = require('crypto');
  const users = [
    { partitionKey: 'tagged', explicitHashKey: '42', data: Buffer.from('t1') },
    { partitionKey: 'plain', data: Buffer.alloc(0) },
  ];
  const message = common.AggregatedRecord.encode({
    partition_key_table: ['tagged', 'plain'],
    explicit_hash_key_table: ['42'],
    records: [
      {
        partition_key_index: 0,
        explicit_hash_key_index: 0,
        data: users[0].data,
        tags: [{ key: 'env', value: 'prod' }, { key: 'bare' }],
      },
      { partition_key_index: 1, data: users[1].data, tags: [] },
    ],
  }).finish();
  const digest = crypto.createHash('md5').update(message).digest();
  return { users, data: Buffer.concat([common.magic, message, digest]) };
}

function load(dir, name) {
  return require(path.join(dir, 'node_modules', name));
}

async function startStream(peerDir, shards) {
  const kinesalite = load(peerDir, 'kinesalite');
  const { Kinesis } = load(peerDir, '@aws-sdk/client-kinesis');
  // The client speaks HTTP/2 by default, which kinesalite does not serve.
  const { NodeHttpHandler } = load(peerDir, '@smithy/node-http-handler');
  const server = kinesalite({ createStreamMs: 0, deleteStreamMs: 0, updateStreamMs: 0 });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const client = new Kinesis({
    region,
    endpoint: `http://127.0.0.1:${server.address().port}`,
    credentials: { accessKeyId: 'test', secretAccessKey: 'test' },
    requestHandler: new NodeHttpHandler(),
  });
  await client.createStream({ StreamName: streamName, ShardCount: shards });
  for (;;) {
    const d = await client.describeStream({ StreamName: streamName });
    if (d.StreamDescription.StreamStatus === 'ACTIVE') break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return { server, client };
}

// Puts `entries` ({pk, data, ehk}) in order; gives their sequence numbers.
async function put(client, entries) {
  const res = await client.putRecords({
    StreamName: streamName,
    Records: entries.map((e) => {
      const r = { PartitionKey: e.pk, Data: e.data };
      if (e.ehk) r.ExplicitHashKey = e.ehk;
      return r;
    }),
  });
  if (res.FailedRecordCount) throw new Error(`PutRecords failed: ${JSON.stringify(res.Records)}`);
  return res.Records.map((r) => r.SequenceNumber);
}

// Every record of every shard, oldest first, by shard id.
async function readShards(client) {
  const d = await client.describeStream({ StreamName: streamName });
  const byShard = new Map();
  for (const shard of d.StreamDescription.Shards) {
    const it = await client.getShardIterator({
      StreamName: streamName,
      ShardId: shard.ShardId,
      ShardIteratorType: 'TRIM_HORIZON',
    });
    const got = await client.getRecords({ ShardIterator: it.ShardIterator, Limit: 1000 });
    byShard.set(shard.ShardId, got.Records);
  }
  return byShard;
}

// A stream record as the event source mapping hands it to the function.
function eventRecord(shardId, r) {
  return {
    kinesis: {
      kinesisSchemaVersion: '1.0',
      partitionKey: r.PartitionKey,
      sequenceNumber: r.SequenceNumber,
      data: Buffer.from(r.Data).toString('base64'),
      approximateArrivalTimestamp: r.ApproximateArrivalTimestamp.getTime() / 1000,
    },
    eventSource: 'aws:kinesis',
    eventVersion: '1.0',
    eventID: `${shardId}:${r.SequenceNumber}`,
    eventName: 'aws:kinesis:record',
    invokeIdentityArn: roleArn,
    awsRegion: region,
    eventSourceARN: streamArn,
  };
}

function say(line) {
  process.stdout.write(line + '\n');
}

function sayRecords(records, usersBySequence) {
  for (const r of records) {
    say(`record ${r.SequenceNumber} ${hex(Buffer.from(r.PartitionKey))} ${hex(r.Data)}`);
  }
  for (const r of records) {
    const users = usersBySequence.get(r.SequenceNumber) || [];
    users.forEach((u, i) => {
      const ehk = u.explicitHashKey === undefined ? '-' : u.explicitHashKey;
      const key = hex(Buffer.from(u.partitionKey));
      say(`user ${r.SequenceNumber} ${i} ${key} ${ehk} ${hex(u.data)}`);
    });
  }
}

async function invoke(fn, shardId, event) {
  say(`invoke ${shardId}`);
  const res = await fn.invoke({
    InvocationType: 'RequestResponse',
    Payload: JSON.stringify(event),
  });
  const payload = String(res.Payload);
  say(`result: ${res.StatusCode} ${res.FunctionError || '-'} ${payload}`);
  return payload;
}

// Every shard's records, plain and aggregated, one invocation per shard.
async function runBatches(client, fn, RecordAggregator, deaggregating) {
  const usersBySequence = new Map();
  await put(client, plainRecords());
  for (const users of aggregates()) {
    const agg = new RecordAggregator();
    for (const u of users) agg.addUserRecord(u);
    const built = agg.build();
    const aggregate = { pk: built.partitionKey, data: built.data, ehk: built.ExplicitHashKey };
    const [seq] = await put(client, [aggregate]);
    usersBySequence.set(seq, users);
  }
  for (const [shardId, records] of await readShards(client)) {
    if (records.length === 0) continue;
    sayRecords(records, deaggregating ? usersBySequence : new Map());
    await invoke(fn, shardId, { Records: records.map((r) => eventRecord(shardId, r)) });
  }
}

// One shard's records in a tumbling window: two invocations with records,
// then the window's final one without, each carrying the state that the
// reply before it returned. The run starts with a state that an earlier
// invocation in the window would have returned.
async function runWindow(client, fn) {
  await put(client, plainRecords());
  const [[shardId, records]] = await readShards(client);
  const first = records[0].ApproximateArrivalTimestamp.getTime();
  const start = new Date(first - (first % 60000));
  const window = {
    start: start.toISOString().replace('.000Z', 'Z'),
    end: new Date(start.getTime() + 60000).toISOString().replace('.000Z', 'Z'),
  };
  const half = Math.ceil(records.length / 2);
  const batches = [records.slice(0, half), records.slice(half), []];
  let state = { count: 2, keys: ['sensor-a', 'sensor-b'], last: { at: 1.5, gone: null } };
  for (let i = 0; i < batches.length; i++) {
    sayRecords(batches[i], new Map());
    say(`state ${JSON.stringify(state)}`);
    const payload = await invoke(fn, shardId, {
      Records: batches[i].map((r) => eventRecord(shardId, r)),
      window,
      state,
      shardId,
      eventSourceARN: streamArn,
      isFinalInvokeForWindow: i === batches.length - 1,
      isWindowTerminatedEarly: false,
    });
    state = JSON.parse(payload).state;
  }
}

// Records at the limits and a tagged aggregate, one invocation of one shard.
async function runLimits(client, fn, peerDir) {
  const records = limitRecords(require('zlib'));
  const sequences = [];
  for (const e of records) {
    const res = await client.putRecord({ StreamName: streamName, PartitionKey: e.pk, Data: e.data });
    sequences.push(res.SequenceNumber);
  }
  const tagged = taggedAggregate(peerDir);
  const [seq] = await put(client, [{ pk: 'tagged', data: tagged.data }]);
  const [[shardId, got]] = await readShards(client);
  sayRecords(got, new Map([[seq, tagged.users]]));
  await invoke(fn, shardId, { Records: got.map((r) => eventRecord(shardId, r)) });
}

async function main() {
  const [peerDir, funDir, zipPath, run, ...env] = process.argv.slice(2);
  const variables = Object.fromEntries(env.map((kv) => kv.split(/=(.*)/s, 2)));
  const { server, client } = await startStream(peerDir, run === 'batches' ? 2 : 1);
  const fn = await createPackagedFunction(funDir, zipPath, variables);
  try {
    if (run === 'window') {
      await runWindow(client, fn);
    } else if (run === 'limits') {
      await runLimits(client, fn, peerDir);
    } else {
      const { RecordAggregator } = load(peerDir, 'aws-kinesis-agg');
      await runBatches(client, fn, RecordAggregator, variables.KINESIS_DUMP_DEAGGREGATE === '1');
    }
  } finally {
    await fn.destroy();
    client.destroy();
    await new Promise((resolve) => server.close(resolve));
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
