#!/usr/bin/env python3
"""Writes examples/cloudwatch-logs.json: a Kinesis event batch as a
CloudWatch Logs subscription fills a stream. Each record's data is a gzip
stream of one JSON message with messageType, owner, logGroup, logStream,
subscriptionFilters and logEvents (each with id, timestamp in milliseconds
and message), as the subscription documentation describes it; the first is
the check message a new subscription sends. Written from scratch with the
standard library.

    tools/make_cloudwatch_logs.py [OUTPUT]   (default: examples/cloudwatch-logs.json)
"""

import base64
import gzip
import json
import sys
from pathlib import Path

STREAM = "arn:aws:kinesis:eu-west-1:123456789012:stream/app-logs"


def gz(message):
    text = json.dumps(message, separators=(",", ":")).encode()
    return gzip.compress(text, compresslevel=9, mtime=0)


def event(n, data, arrival):
    sequence = "4959033827149025660855969253836157109592157598913659%04d" % n
    return {
        "kinesis": {
            "kinesisSchemaVersion": "1.0",
            "partitionKey": "0f5b7a3c2d1e4f6a8b9c0d1e2f3a4b5c",
            "sequenceNumber": sequence,
            "data": base64.b64encode(data).decode(),
            "approximateArrivalTimestamp": arrival,
        },
        "eventSource": "aws:kinesis",
        "eventVersion": "1.0",
        "eventID": "shardId-000000000000:" + sequence,
        "eventName": "aws:kinesis:record",
        "invokeIdentityArn": "arn:aws:iam::123456789012:role/lambda-kinesis-role",
        "awsRegion": "eu-west-1",
        "eventSourceARN": STREAM,
    }


def batch():
    control = {
        "messageType": "CONTROL_MESSAGE",
        "owner": "CloudwatchLogs",
        "logGroup": "",
        "logStream": "",
        "subscriptionFilters": [],
        "logEvents": [{
            "id": "",
            "timestamp": 1709294400000,
            "message": "CWL CONTROL MESSAGE: Checking health of destination Kinesis stream.",
        }],
    }
    data = {
        "messageType": "DATA_MESSAGE",
        "owner": "123456789012",
        "logGroup": "/aws/lambda/checkout",
        "logStream": "2024/03/01/[$LATEST]0123456789abcdef0123456789abcdef",
        "subscriptionFilters": ["to-kinesis"],
        "logEvents": [
            {"id": "38117038466372581233496271413364118637302440384513376256",
             "timestamp": 1709294401123,
             "message": '{"level":"INFO","msg":"order paid","order":1001,"total":19.99}'},
            {"id": "38117038466395882326614215413543124387350498416436002817",
             "timestamp": 1709294401168,
             "message": "START RequestId: 6f0bd1a1-4e3c-4b6e-9a38-c1d0b2f3e4a5 Version: $LATEST"},
        ],
    }
    return {"Records": [
        event(1, gz(control), 1709294400.5),
        event(2, gz(data), 1709294401.25),
    ]}


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else
               Path(__file__).resolve().parent.parent / "examples" / "cloudwatch-logs.json")
    out.write_text(json.dumps(batch(), indent=2) + "\n")


if __name__ == "__main__":
    main()
