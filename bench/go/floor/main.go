// Command floor is the least a Go function could do with a batch of Kinesis
// records, as the yardstick for kinesis-dump's reading and dumping: it reads
// the payload with encoding/json into the same records and writes every
// field into one buffered writer, texts quoted with strconv, data bytes
// through encoding/hex's dump, the arrival time as text. Standard library
// only.
//
//	floor [-rounds N] PAYLOAD.json
//	    reads and dumps the payload N times (default 1) to standard output;
//	    with N > 1 prints the best and the median time of one round, the
//	    first (cold) round left out, on standard error
//	floor -micro
//	    prints the costs of the dump's parts on their own: the walk over
//	    10,000 small records, quoting a text and the hexadecimal dump, per
//	    record and per byte
package main

import (
	"bufio"
	"encoding/hex"
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"os"
	"sort"
	"strconv"
	"time"
)

// EpochSeconds reads a JSON number of seconds since the Unix epoch.
type EpochSeconds struct{ time.Time }

func (t *EpochSeconds) UnmarshalJSON(b []byte) error {
	if string(b) == "null" {
		t.Time = time.Unix(0, 0)
		return nil
	}
	f, err := strconv.ParseFloat(string(b), 64)
	if err != nil {
		return err
	}
	whole := int64(f)
	t.Time = time.Unix(whole, int64((f-float64(whole))*1e9))
	return nil
}

type Record struct {
	ApproximateArrivalTimestamp EpochSeconds `json:"approximateArrivalTimestamp"`
	Data                        []byte       `json:"data"`
	EncryptionType              string       `json:"encryptionType,omitempty"`
	PartitionKey                string       `json:"partitionKey"`
	SequenceNumber              string       `json:"sequenceNumber"`
	KinesisSchemaVersion        string       `json:"kinesisSchemaVersion"`
}

type EventRecord struct {
	AwsRegion         string `json:"awsRegion"`
	EventID           string `json:"eventID"`
	EventName         string `json:"eventName"`
	EventSource       string `json:"eventSource"`
	EventSourceArn    string `json:"eventSourceARN"`
	EventVersion      string `json:"eventVersion"`
	InvokeIdentityArn string `json:"invokeIdentityArn"`
	Kinesis           Record `json:"kinesis"`
}

type EventBatch struct {
	Records []EventRecord `json:"Records"`
}

// dumper writes fields, one per line, into a buffered writer.
type dumper struct {
	w   *bufio.Writer
	buf []byte
}

func (d *dumper) text(name, s string) {
	d.buf = append(d.buf[:0], name...)
	d.buf = append(d.buf, ": "...)
	d.buf = strconv.AppendQuote(d.buf, s)
	d.buf = append(d.buf, '\n')
	d.w.Write(d.buf)
}

func (d *dumper) time(name string, t time.Time) {
	d.buf = append(d.buf[:0], name...)
	d.buf = append(d.buf, ": "...)
	d.buf = t.AppendFormat(d.buf, "2006-01-02 15:04:05.999999999 -0700 MST")
	d.buf = append(d.buf, '\n')
	d.w.Write(d.buf)
}

func (d *dumper) bytes(name string, b []byte) {
	d.w.WriteString(name)
	d.w.WriteString(":\n")
	h := hex.Dumper(d.w)
	h.Write(b)
	h.Close()
}

func (d *dumper) batch(b *EventBatch) {
	for i := range b.Records {
		r := &b.Records[i]
		d.text("AwsRegion", r.AwsRegion)
		d.text("EventID", r.EventID)
		d.text("EventName", r.EventName)
		d.text("EventSource", r.EventSource)
		d.text("EventSourceArn", r.EventSourceArn)
		d.text("EventVersion", r.EventVersion)
		d.text("InvokeIdentityArn", r.InvokeIdentityArn)
		k := &r.Kinesis
		d.time("ApproximateArrivalTimestamp", k.ApproximateArrivalTimestamp.Time)
		d.bytes("Data", k.Data)
		d.text("EncryptionType", k.EncryptionType)
		d.text("PartitionKey", k.PartitionKey)
		d.text("SequenceNumber", k.SequenceNumber)
		d.text("KinesisSchemaVersion", k.KinesisSchemaVersion)
	}
}

// invoke is one invocation: the payload read into fresh records and dumped.
func invoke(payload []byte, w *bufio.Writer) error {
	var b EventBatch
	if err := json.Unmarshal(payload, &b); err != nil {
		return err
	}
	d := dumper{w: w}
	d.batch(&b)
	return w.Flush()
}

func ms(d time.Duration) float64 { return float64(d) / 1e6 }

// best returns the least of ds and their median.
func stats(ds []time.Duration) (best, median time.Duration) {
	sort.Slice(ds, func(i, j int) bool { return ds[i] < ds[j] })
	return ds[0], ds[len(ds)/2]
}

// perOp runs f(n) with n growing until it takes at least 20 ms, then five
// times with ten times that n, and returns the best time per unit of n in
// nanoseconds.
func perOp(f func(n int)) float64 {
	n := 1
	for {
		start := time.Now()
		f(n)
		if time.Since(start) > 20*time.Millisecond {
			break
		}
		n *= 2
	}
	n *= 10
	var ds []time.Duration
	for i := 0; i < 5; i++ {
		start := time.Now()
		f(n)
		ds = append(ds, time.Since(start))
	}
	b, _ := stats(ds)
	return float64(b) / float64(n)
}

type small struct {
	Name  string
	Count int64
	Ratio float64
	Ok    bool
}

// micro prints the walk, quoting and hexadecimal dump costs on their own,
// each written to a buffered writer over io.Discard.
func micro() {
	w := bufio.NewWriterSize(io.Discard, 64<<10)
	records := make([]small, 10000)
	for i := range records {
		records[i] = small{"record-" + strconv.Itoa(i), int64(i) * 7919, float64(i) / 7, i%2 == 0}
	}
	var buf []byte
	walk := perOp(func(n int) {
		for k := 0; k < n; k++ {
			for i := range records {
				r := &records[i]
				buf = append(buf[:0], "Name: "...)
				buf = strconv.AppendQuote(buf, r.Name)
				buf = append(buf, "\nCount: "...)
				buf = strconv.AppendInt(buf, r.Count, 10)
				buf = append(buf, "\nRatio: "...)
				buf = strconv.AppendFloat(buf, r.Ratio, 'g', -1, 64)
				buf = append(buf, "\nOk: "...)
				buf = strconv.AppendBool(buf, r.Ok)
				buf = append(buf, '\n')
				w.Write(buf)
			}
		}
	}) / float64(len(records))
	text := make([]byte, 1<<20)
	const line = `{"device":"sensor-17","temp":21.5,"tags":["a","b"],"ok":true},`
	for i := range text {
		text[i] = line[i%len(line)]
	}
	s := string(text)
	quote := perOp(func(n int) {
		for k := 0; k < n; k++ {
			buf = strconv.AppendQuote(buf[:0], s)
			w.Write(buf)
		}
	})
	hexDump := perOp(func(n int) {
		for k := 0; k < n; k++ {
			h := hex.Dumper(w)
			h.Write(text)
			h.Close()
		}
	})
	perByte := func(ns float64) float64 { return ns / float64(len(text)) }
	fmt.Printf("walk_ns_per_record %.1f\n", walk)
	fmt.Printf("quote_ns_per_byte %.3f\n", perByte(quote))
	fmt.Printf("hexdump_ns_per_byte %.3f\n", perByte(hexDump))
}

func main() {
	rounds := flag.Int("rounds", 1, "read and dump the payload this many times")
	microFlag := flag.Bool("micro", false, "print the dump's parts' costs on their own")
	flag.Parse()
	if *microFlag {
		micro()
		return
	}
	if flag.NArg() != 1 {
		fmt.Fprintln(os.Stderr, "usage: floor [-rounds N] PAYLOAD.json | floor -micro")
		os.Exit(2)
	}
	payload, err := os.ReadFile(flag.Arg(0))
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	w := bufio.NewWriterSize(os.Stdout, 64<<10)
	var times []time.Duration
	for i := 0; i < *rounds; i++ {
		start := time.Now()
		if err := invoke(payload, w); err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		if i > 0 {
			times = append(times, time.Since(start))
		}
	}
	if len(times) > 0 {
		best, median := stats(times)
		fmt.Fprintf(os.Stderr, "best_ms %.3f median_ms %.3f\n", ms(best), ms(median))
	}
}
