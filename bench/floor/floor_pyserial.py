#!/usr/bin/python3
"""The peer of a serial read-back cycle: a pyserial script doing the exchanges of one endless
step (KTR-720N, three outputs, delay 0, Meas. 0) and writing one CSV row per cycle, flushed
per row. Ends on SIGINT/SIGTERM after switching the outputs off.

    floor_pyserial.py PATH RBACK CSV
"""
import datetime, signal, sys, time
import serial

stopping = False
def on_signal(*_):
    global stopping
    stopping = True
signal.signal(signal.SIGINT, on_signal)
signal.signal(signal.SIGTERM, on_signal)

path, rback, csv_path = sys.argv[1], int(sys.argv[2]) / 1000.0, sys.argv[3]
port = serial.Serial(path, 9600, timeout=0)

def exchange(cmd):
    port.reset_input_buffer()
    port.write((cmd + "\r\n").encode("latin-1"))
    port.flush()
    time.sleep(rback)
    return port.read(port.in_waiting).decode("latin-1").strip()

def number(reply):
    try:
        return float(reply.rstrip("VA"))
    except ValueError:
        return float("nan")

with open(csv_path, "w", newline="") as csv:
    csv.write("time,elapsed_s,loop,step,vout1,iout1,vout2,iout2,vout3,iout3,verdict,failed\r\n")
    csv.flush()
    exchange("VSET1 5.00;ISET1 1.000;OUT1 1;VSET2 5.00;ISET2 1.000;OUT2 1;VSET3 5.00;ISET3 1.000;OUT3 1;")
    t0 = time.monotonic()
    while not stopping:
        v = [number(exchange(q)) for q in ("VOUT1?;", "IOUT1?;", "VOUT2?;", "IOUT2?;", "VOUT3?;", "IOUT3?;")]
        now = datetime.datetime.now().astimezone().isoformat(timespec="milliseconds")
        csv.write("%s,%.3f,1,1,%.2f,%.3f,%.2f,%.3f,%.2f,%.3f,,\r\n" % ((now, time.monotonic() - t0) + tuple(v)))
        csv.flush()
    exchange("OUT1 0;OUT2 0;OUT3 0;")
