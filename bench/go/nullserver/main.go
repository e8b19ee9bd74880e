// Command nullserver is the baseline for the hosting benchmarks: a plain Go
// net/rpc server with the function's records that answers every invoke
// with "null" without looking at the payload. Like the function, it serves
// on localhost:$_LAMBDA_SERVER_PORT under the service name "Function".
package main

import (
	"log"
	"net"
	"net/rpc"
	"os"
)

type WireTime struct {
	Seconds int64
	Nanos   int64
}

type InvokeArgs struct {
	Payload               []byte
	RequestId             string
	XAmznTraceId          string
	Deadline              WireTime
	InvokedFunctionArn    string
	CognitoIdentityId     string
	CognitoIdentityPoolId string
	ClientContext         []byte
}

type ErrorFrame struct {
	Path  string
	Line  int32
	Label string
}

type ReplyError struct {
	Message    string
	Type       string
	StackTrace []*ErrorFrame
	ShouldExit bool
}

type InvokeReply struct {
	Payload []byte
	Error   *ReplyError
}

type PingArgs struct{}
type PingReply struct{}

// Function is the service.
type Function struct{}

// Ping does nothing.
func (*Function) Ping(_ *PingArgs, _ *PingReply) error { return nil }

var null = []byte("null")

// Invoke answers "null".
func (*Function) Invoke(_ *InvokeArgs, reply *InvokeReply) error {
	reply.Payload = null
	return nil
}

func main() {
	l, err := net.Listen("tcp", "localhost:"+os.Getenv("_LAMBDA_SERVER_PORT"))
	if err != nil {
		log.Fatal(err)
	}
	if err := rpc.RegisterName("Function", new(Function)); err != nil {
		log.Fatal(err)
	}
	rpc.Accept(l)
	log.Fatal("accept should not have returned")
}
