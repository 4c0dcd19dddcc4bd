/*
 * Writes an embedded Python script to a temporary folder, runs it as a child process and turns its
 * one line of output into two counts. The constructor settles whether this can work at all, so
 * isReady() must be true before start(). The script runs each chosen attack in a thread of its
 * own, then watches the connections it kept until the host closes them or the time is up.
 * readReport() belongs after the end of the process, because it judges the exit status and
 * consumes the output.
 */
#include "support/HostileAttacker.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringList>

namespace quelto::test {

namespace {

// Connections it holds are kept until the host closes them (or 30 s); it
// then prints how many the host closed.
const char kScript[] = R"PY(
import random, select, socket, sys, threading, time

HOST = '127.0.0.1'
attack = sys.argv[1]
DATA, HEART, BEACON = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(int(sys.argv[5]))
lock = threading.Lock()
held = []

def rb(n):
    return rnd.getrandbits(8 * n).to_bytes(n, 'little') if n > 0 else b''

def connect(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((HOST, 0))
    s.connect((HOST, port))
    return s

def send(s, data):
    try:
        s.sendall(data)
    except OSError:
        pass

def keep(s):
    with lock:
        held.append(s)

def noise(n):
    # Random bytes with the frame tokens strewn in, so frames are cut too.
    tokens = [b'<msg>', b'</msg>\r\n', b'<OK>', b'<NOK>', b'<SndFlashPage>', b'<PushBtleScan>', b'<SndState>']
    out = bytearray()
    while len(out) < n:
        if rnd.random() < 0.3:
            out += rnd.choice(tokens)
        else:
            out += rb(rnd.randint(1, 64))
    return bytes(out)

def garbage():
    for _ in range(12):
        s = connect(DATA)
        for _ in range(8):
            send(s, noise(32768))
        keep(s)
    for _ in range(12):
        s = connect(DATA)
        send(s, noise(65536))
        s.close()

def huge():
    # Frames whose announced data never comes.
    for i in range(24):
        s = connect(DATA)
        if i % 2:
            send(s, b'<msg>\x01<PushBtleScan>\xff\xff' + bytes(100))
        else:
            send(s, b'<msg>\x01<SndFlashPage>' + bytes(700))
        keep(s)

def half():
    frame = b'<msg>\x01<SndSerial>\x11\x22\x33\x44\x55\x66\x77\x88</msg>\r\n'
    for i in range(24):
        s = connect(DATA)
        send(s, frame[:1 + i % (len(frame) - 1)])
        keep(s)

def burst():
    for i in range(2000):
        try:
            s = connect(DATA)
        except OSError:
            continue
        if i % 2:
            # Reset instead of an orderly close.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b'\x01\x00\x00\x00\x00\x00\x00\x00')
        s.close()
    # More silent ones at once than the host admits.
    for _ in range(100):
        try:
            keep(connect(DATA))
        except OSError:
            pass

def heartbeats():
    for _ in range(500):
        connect(HEART).close()
    flooders = [connect(HEART) for _ in range(4)]
    end = time.time() + 1.5
    word = b'HEARTBEAT\x7f' * 400
    while time.time() < end:
        for s in flooders:
            send(s, word + noise(256))
    for s in flooders:
        s.close()

def beacons():
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind((HOST, 0))
    for i in range(3000):
        kind = i % 4
        if kind == 0:
            d = rb(rnd.randint(0, 600))
        elif kind == 1:
            d = b'\xff\xff\xff\xf0' + bytes(20)
        elif kind == 2:
            d = b'\x00\x00\x00\x04\x00a\x00b' + bytes(3)
        else:
            d = b'\x00\x00\x00\x03abc'
        try:
            u.sendto(d, (HOST, BEACON))
        except OSError:
            pass
        if i % 200 == 0:
            time.sleep(0.01)
    u.close()

attacks = {'garbage': garbage, 'huge': huge, 'half': half, 'burst': burst,
           'heartbeats': heartbeats, 'beacons': beacons}
chosen = list(attacks) if attack == 'all' else attack.split(',')
threads = [threading.Thread(target=attacks[a]) for a in chosen]
for t in threads:
    t.start()
for t in threads:
    t.join()

open_ = list(held)
end = time.time() + 30
while open_ and time.time() < end:
    ready, _, _ = select.select(open_, [], [], 0.2)
    for s in ready:
        try:
            gone = not s.recv(65536)
        except OSError:
            gone = True
        if gone:
            open_.remove(s)
print('held %d closed-by-host %d' % (len(held), len(held) - len(open_)))
sys.stdout.flush()
)PY";

} // namespace

HostileAttacker::HostileAttacker()
{
    // Keeps stderr apart from stdout: readReport() parses the one as the report and hands back the
    // other as the error text.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // Returning here leaves `ready` at its initial false.
    if (python.isEmpty() || !folder.isValid())
        return;
    QFile file(folder.filePath(QStringLiteral("attacker.py")));
    // sizeof counts the terminating zero of the literal, hence the minus one; a short write leaves
    // the object not ready. The file is closed when the constructor returns, so the script is
    // complete on disk before start() can run it.
    ready = file.open(QIODevice::WriteOnly) && file.write(kScript) == qint64(sizeof(kScript) - 1);
}

// Only launches the child and does not wait for it. With a single attack the same seed repeats the
// same sequence of random bytes; several attacks draw from one generator in parallel threads, so
// who gets which bytes depends on scheduling.
void HostileAttacker::start(const QString& attack, quint16 dataPort, quint16 heartBeatPort, quint16 beaconPort,
                            quint64 seed)
{
    // The order must match sys.argv[1] to sys.argv[5] in the script, which converts all three
    // ports to numbers even when an attack does not use them.
    process.start(python, {folder.filePath(QStringLiteral("attacker.py")), attack, QString::number(dataPort),
                           QString::number(heartBeatPort), QString::number(beaconPort), QString::number(seed)});
}

bool HostileAttacker::readReport(int* held, int* closedByHost, QString* error)
{
    // An unknown attack name, for instance, raises a KeyError in the script's main thread: the
    // exit code is then not 0 and the traceback on stderr becomes the error text.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    // Trimming removes the line end that print adds, which would otherwise stick to the last
    // number.
    const QString report = QString::fromLatin1(process.readAllStandardOutput()).trimmed();
    const QStringList words = report.split(QLatin1Char(' '));
    bool heldOk = false;
    bool closedOk = false;
    // "held 12 closed-by-host 10" splits into four words, with the numbers at 1 and 3. With
    // another word count both flags stay false and the report is refused below.
    if (words.size() == 4) {
        *held = words.at(1).toInt(&heldOk);
        *closedByHost = words.at(3).toInt(&closedOk);
    }
    // One of the two counts may already have been written here, so callers may use them only when
    // the result is true.
    if (!heldOk || !closedOk) {
        *error = QStringLiteral("unexpected report: ") + report;
        return false;
    }
    return true;
}

} // namespace quelto::test
