// Command rpcclient drives a function process the way the Lambda runtime
// does: as a Go net/rpc client over TCP with the gob codec. It prints what it
// gets back in a line format that C++ tests compare:
//
//	ping ok
//	payload "<Go-quoted reply payload>"
//	error.message "<text>"  error.type "<text>"  error.shouldexit <bool>
//	error.stacktrace <count or nil>  frame "<path>" <line> "<label>"
//	callerror "<call-level error text>"
//	reply <conn> <call> "<payload>"
//	fail <text>              (transport failures; exit status 1)
//
// Scenarios (-scenario): ping, invoke, callerrors, badargs, extrafields,
// interfacefields, concurrent, invokemany. The invoke arguments come from flags; with
// -next-payload the invoke scenario makes one more call with that payload
// on the same connection.
package main

import (
	"encoding/gob"
	"errors"
	"flag"
	"fmt"
	"net/rpc"
	"os"
	"sort"
	"strings"
	"sync"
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

// BadArgs has a Payload of the wrong type.
type BadArgs struct {
	Payload int64
}

type Inner struct {
	A uint
	B []int
}

// WideArgs carries InvokeArgs' fields among fields the server does not know.
type WideArgs struct {
	Extra1        map[string][]int
	RequestId     string
	Extra2        [2]Inner
	Payload       []byte
	Extra3        float64
	Extra4        complex128
	Extra5        *Inner
	Extra6        [][]string
	Deadline      WireTime
	Extra7        []*Inner
	ClientContext []byte
}

// AnyArgs carries InvokeArgs' fields among fields of interface type that the
// server does not know. A value of a registered type sends its type's
// definitions the first time, in messages of their own inside the value.
type AnyArgs struct {
	Payload   []byte
	Extra1    interface{}
	RequestId string
	Extra2    interface{}
	Deadline  WireTime
	Extra3    []interface{}
}

var (
	addr          = flag.String("addr", "", "server address host:port (or use -port)")
	port          = flag.String("port", "", "server port on localhost")
	scenario      = flag.String("scenario", "ping", "ping|invoke|callerrors|badargs|extrafields|interfacefields|concurrent|invokemany")
	payloadFile   = flag.String("payload-file", "", "file holding the invoke payload")
	payload       = flag.String("payload", "", "invoke payload (when no -payload-file)")
	requestID     = flag.String("request-id", "req-1", "RequestId")
	traceID       = flag.String("trace-id", "", "XAmznTraceId")
	arn           = flag.String("arn", "", "InvokedFunctionArn")
	clientContext = flag.String("client-context", "", "ClientContext JSON")
	cognitoID     = flag.String("cognito-id", "", "CognitoIdentityId")
	cognitoPool   = flag.String("cognito-pool", "", "CognitoIdentityPoolId")
	deadlineSec   = flag.Int64("deadline-seconds", 0, "Deadline.Seconds")
	deadlineNanos = flag.Int64("deadline-nanos", 0, "Deadline.Nanos")
	conns         = flag.Int("conns", 4, "connections (concurrent)")
	calls         = flag.Int("calls", 25, "calls per connection (concurrent)")
	repeat        = flag.Int("repeat", 1, "invoke calls made (invoke)")
	nextPayload   = flag.String("next-payload", "", "payload of one more invoke call (invoke)")
)

func fail(format string, args ...interface{}) {
	fmt.Printf("fail "+format+"\n", args...)
	os.Exit(1)
}

func dial() *rpc.Client {
	a := *addr
	if a == "" {
		a = "localhost:" + *port
	}
	c, err := rpc.Dial("tcp", a)
	if err != nil {
		fail("dial: %v", err)
	}
	return c
}

func invokeArgs() InvokeArgs {
	p := []byte(*payload)
	if *payloadFile != "" {
		b, err := os.ReadFile(*payloadFile)
		if err != nil {
			fail("payload file: %v", err)
		}
		p = b
	}
	args := InvokeArgs{
		Payload:               p,
		RequestId:             *requestID,
		XAmznTraceId:          *traceID,
		Deadline:              WireTime{Seconds: *deadlineSec, Nanos: *deadlineNanos},
		InvokedFunctionArn:    *arn,
		CognitoIdentityId:     *cognitoID,
		CognitoIdentityPoolId: *cognitoPool,
	}
	if *clientContext != "" {
		args.ClientContext = []byte(*clientContext)
	}
	return args
}

// report prints a call's outcome (a nil reply stands for a ping); a
// transport failure ends the program.
func report(err error, reply *InvokeReply) {
	var serverErr rpc.ServerError
	if errors.As(err, &serverErr) {
		fmt.Printf("callerror %q\n", string(serverErr))
		return
	}
	if err != nil {
		fail("call: %v", err)
	}
	if reply == nil {
		fmt.Println("ping ok")
		return
	}
	if reply.Error == nil {
		fmt.Printf("payload %q\n", string(reply.Payload))
		return
	}
	if len(reply.Payload) != 0 {
		fmt.Printf("payload %q\n", string(reply.Payload))
	}
	e := reply.Error
	fmt.Printf("error.message %q\n", e.Message)
	fmt.Printf("error.type %q\n", e.Type)
	fmt.Printf("error.shouldexit %v\n", e.ShouldExit)
	if e.StackTrace == nil {
		fmt.Println("error.stacktrace nil")
	} else {
		fmt.Printf("error.stacktrace %d\n", len(e.StackTrace))
	}
	for _, f := range e.StackTrace {
		if f == nil {
			fmt.Println("frame nil")
			continue
		}
		fmt.Printf("frame %q %d %q\n", f.Path, f.Line, f.Label)
	}
}

func ping(c *rpc.Client) {
	report(c.Call("Function.Ping", PingArgs{}, &PingReply{}), nil)
}

func invoke(c *rpc.Client, args InvokeArgs) {
	var reply InvokeReply
	err := c.Call("Function.Invoke", args, &reply)
	report(err, &reply)
}

func main() {
	flag.Parse()
	switch *scenario {
	case "ping":
		c := dial()
		defer c.Close()
		ping(c)
	case "invoke":
		c := dial()
		defer c.Close()
		for i := 0; i < *repeat; i++ {
			invoke(c, invokeArgs())
		}
		if *nextPayload != "" {
			args := invokeArgs()
			args.Payload = []byte(*nextPayload)
			invoke(c, args)
		}
	case "callerrors":
		c := dial()
		defer c.Close()
		for _, name := range []string{"Function", "Other.Invoke", "Function.Stop", "Function.Invoke.Extra"} {
			var reply InvokeReply
			report(c.Call(name, invokeArgs(), &reply), &reply)
		}
		ping(c)
		invoke(c, invokeArgs())
	case "badargs":
		c := dial()
		defer c.Close()
		var reply InvokeReply
		report(c.Call("Function.Invoke", BadArgs{Payload: 7}, &reply), &reply)
		ping(c)
		invoke(c, invokeArgs())
	case "extrafields":
		c := dial()
		defer c.Close()
		a := invokeArgs()
		wide := WideArgs{
			Extra1:        map[string][]int{"a": {1, -2}, "b": nil},
			RequestId:     a.RequestId,
			Extra2:        [2]Inner{{A: 1}, {B: []int{3}}},
			Payload:       a.Payload,
			Extra3:        17.5,
			Extra4:        complex(1, -1),
			Extra5:        &Inner{A: 9, B: []int{1, 2, 3}},
			Extra6:        [][]string{{"x"}, {}, {"y", "z"}},
			Deadline:      a.Deadline,
			Extra7:        []*Inner{{A: 1}, {A: 2}},
			ClientContext: a.ClientContext,
		}
		var reply InvokeReply
		report(c.Call("Function.Invoke", wide, &reply), &reply)
	case "interfacefields":
		gob.Register(Inner{})
		gob.Register(map[string]Inner{})
		c := dial()
		defer c.Close()
		a := invokeArgs()
		for i, extra := range []interface{}{nil, int64(7), Inner{A: 3, B: []int{1, 2}}, map[string]Inner{"k": {A: 1}}, Inner{A: 4}} {
			args := AnyArgs{
				Payload:   a.Payload,
				Extra1:    extra,
				RequestId: a.RequestId,
				Extra2:    "text",
				Deadline:  a.Deadline,
				Extra3:    []interface{}{extra, uint8(i)},
			}
			var reply InvokeReply
			report(c.Call("Function.Invoke", args, &reply), &reply)
		}
		ping(c)
	case "concurrent":
		concurrent()
	case "invokemany":
		invokeMany()
	default:
		fail("unknown scenario %q", *scenario)
	}
}

// concurrent makes -calls overlapping invoke calls on each of -conns
// connections and prints one sorted "reply" line per call.
func concurrent() {
	var mu sync.Mutex
	var lines []string
	var wg sync.WaitGroup
	base := invokeArgs()
	for ci := 0; ci < *conns; ci++ {
		c := dial()
		defer c.Close()
		for k := 0; k < *calls; k++ {
			wg.Add(1)
			go func(ci, k int, c *rpc.Client) {
				defer wg.Done()
				args := base
				args.RequestId = fmt.Sprintf("c%d-%d", ci, k)
				args.Payload = []byte(strings.Repeat(fmt.Sprintf("<%d.%d>", ci, k), k+1))
				var reply InvokeReply
				if err := c.Call("Function.Invoke", args, &reply); err != nil {
					fail("call %d %d: %v", ci, k, err)
				}
				line := fmt.Sprintf("reply %d %d %q", ci, k, string(reply.Payload))
				if reply.Error != nil {
					line += fmt.Sprintf(" error %q", reply.Error.Message)
				}
				mu.Lock()
				lines = append(lines, line)
				mu.Unlock()
			}(ci, k, c)
		}
	}
	wg.Wait()
	sort.Strings(lines)
	for _, l := range lines {
		fmt.Println(l)
	}
}

// invokeMany makes -calls overlapping invoke calls with the same arguments on
// each of -conns connections and prints one sorted "reply" line per call.
func invokeMany() {
	var mu sync.Mutex
	var lines []string
	var wg sync.WaitGroup
	base := invokeArgs()
	for ci := 0; ci < *conns; ci++ {
		c := dial()
		defer c.Close()
		for k := 0; k < *calls; k++ {
			wg.Add(1)
			go func(ci, k int, c *rpc.Client) {
				defer wg.Done()
				args := base
				args.RequestId = fmt.Sprintf("c%d-%d", ci, k)
				var reply InvokeReply
				if err := c.Call("Function.Invoke", args, &reply); err != nil {
					fail("call %d %d: %v", ci, k, err)
				}
				line := fmt.Sprintf("reply %d %d %q", ci, k, string(reply.Payload))
				if reply.Error != nil {
					line += fmt.Sprintf(" error %q", reply.Error.Message)
				}
				mu.Lock()
				lines = append(lines, line)
				mu.Unlock()
			}(ci, k, c)
		}
	}
	wg.Wait()
	sort.Strings(lines)
	for _, l := range lines {
		fmt.Println(l)
	}
}
