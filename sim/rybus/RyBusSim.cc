// The RY bus simulator: a peer on the master side of a pseudo-terminal, handed to it as
// descriptor 3. It prints "ready", then takes command lines on stdin, one answer line each.
//
// Raw modes:
//   silent                        answer nothing (the default)
//   echo                          answer every read with the bytes read
//   answer HEX                    answer every read with these bytes
// Stations (the first one switches to answering as the stations):
//   interface NAME                the interface station (63; its list answers as 0x96)
//   astation N TYPE VERSION [clock] [sub S]
//                                 an A-bus station: identification "TYPE" padded to 7, "V" and
//                                 the version; "clock" marks a master-clock station; "sub S"
//                                 its sub-bus address
//   bstation N TYPETEXT SUBADDR   a B-bus station (TYPETEXT: the 8 characters of function 0)
//   sub N S TYPETEXT SUBADDR      sub-station S behind A-bus station N
//   name N[/S] TEXT               the station's name (A-bus: command 14; B-bus: memory)
//   analog N[/S] P V              analog point P (index) of a station := V; without V its
//                                 value
//   digital N[/S] P 0|1           digital point P of a station; without the value, 0 or 1
//   program N[/S] KIND NR [HEX]   time program NR of kind KIND (1 to 4) of a station := HEX,
//                                 or as hex
//   textblocks N[/S]              the station's block telegrams carry kind-4 time programs
//   mode N[/S] normal|refuse|spoil|mute|corrupt
//                                 answer, refuse ('F'), spoil the sums, stay silent, or keep
//                                 block writes with their lowest bit turned
//   block N[/S] B ADDR HEX        bytes of block B of a station's memory from ADDR
//   memory N[/S] B ADDR LEN       those bytes, as hex
//   seconds BCD                   the master-clock seconds in the data images (hex)
//   masterclock N                 station N sends a master-clock telegram now
//   adata N                       A-bus station N's data image comes as a '#' telegram now
//   bdata N A                     B-bus station N sends its data telegram of block A now
//   count                         requests answered by the stations so far
//   received                      the bytes received since the last "received", as hex
// Calls through a modem (a TCP connection stands for the line while it lasts):
//   listen                        listen on a loopback TCP port; answers with its number
//   login CODE                    the access code the installation takes ("<A06W" + CODE;
//                                 answered "<A1EO", or "<A1EF" for another code)
//   greet on|off                  the interface names itself as a call comes in (default on)
// The interface station's long-term archive (served newest first, in blocks):
//   archive S[d] P YYYYMMDDhhmmss V
//                                 an entry: station S (d: digital), point P, time, value
//   archive stationtime YYYYMMDDhhmmss
//                                 the station's time, sent first in the first block
//   archive clear                 no entries, no station time
//   archive size N                entries per block (default 8)
//   archive mute on|off           archive requests stay unanswered
//   archive mark                  the station asks for its archive to be fetched
//   archive requests              archive requests received so far
//   quit
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/kit/Hex.h"

namespace {

using sim::Bytes;
using sim::FromHex;

constexpr std::uint8_t kLf = 10, kEnd = 0x1A, kCr = 13;
constexpr int kInterface = 63;

std::string Hex(const Bytes& bytes, const char* none = "-") {
    std::string out = sim::Hex(bytes);
    return out.empty() ? none : out;
}

std::string Hex2(unsigned v) {
    return Hex(Bytes{static_cast<std::uint8_t>(v)}, "");
}

// The check word of a B-bus telegram, from its destination byte.
std::uint16_t CheckWord(const std::uint8_t* t) {
    std::uint16_t s = 0;
    const std::size_t n = (t[4] & 0x3Fu) + 5;
    for (std::size_t i = 0; i < n; ++i) {
        s = static_cast<std::uint16_t>(s + t[i]);
        std::uint8_t h = static_cast<std::uint8_t>(s >> 8);
        h = static_cast<std::uint8_t>((h >> 1) | (h << 7));
        s = static_cast<std::uint16_t>(((t[i] ^ h) << 8) | (s & 0xFF));
    }
    return s;
}

// Corrupt: block writes are kept with their lowest bit turned.
enum class Mode { Normal, Refuse, Spoil, Mute, Corrupt };

struct Station {
    std::string type;     // A-bus: type name; B-bus: the 8 characters of function 0
    std::string version;  // A-bus
    std::string name;
    bool clock = false;
    int subAddress = 0;
    Mode mode = Mode::Normal;
    std::vector<std::int16_t> analog = std::vector<std::int16_t>(646, 0);
    std::vector<std::uint8_t> digital = std::vector<std::uint8_t>(509, 0);
    std::map<int, Station> subs;
    std::vector<Bytes> blocks = std::vector<Bytes>(24, Bytes(256, 0));  // by address
    std::map<int, Bytes> programs;  // time programs by kind * 100 + number
    bool textBlocks = false;        // block telegrams carry kind-4 time programs
};

// The B-bus point groups: sizes of "Intern", "Merker", "B-Bus", "C-Bus".
constexpr int kAnalogGroups[] = {137, 127, 127, 255};
constexpr int kDigitalGroups[] = {128, 127, 127, 127};

int GroupStart(const int* sizes, int group) {
    int start = 0;
    for (int g = 1; g < group; ++g)
        start += sizes[g - 1];
    return start;
}

// The point index a read or write starts at.
int PointOf(int group, std::uint8_t address, bool analog) {
    if (group == 1) {
        if (!analog)
            return address;
        return address >= 128 ? address - 128 : address + 32;
    }
    return GroupStart(analog ? kAnalogGroups : kDigitalGroups, group) + address - 1;
}

// Whether a B-bus station keeps its data telegrams' points in a mirrored area (analog points
// 391 on, digital 382 on): a type with versions ("TELO", "YUNA", or one beginning with 'B')
// from version 0xB0 on, the version being the 6th and 8th characters of its type text.
bool Mirrored(const std::string& type) {
    if (type.size() < 8)
        return false;
    const bool versions =
        type[0] == 'B' ||
        (type.find("TELO") != std::string::npos && type.find("FENN") == std::string::npos) ||
        type.find("YUNA") != std::string::npos;
    auto hex = [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c))
                   ? std::stoi(std::string(1, c), nullptr, 16)
                   : 0;
    };
    const int v = hex(type[5]) * 16 + hex(type[7]) + (type[0] == 'B' ? 256 : 0);
    return versions && v >= 176;
}

class Simulator {
public:
    explicit Simulator(int fd) : fd_(fd) {}

    void Bytes_(const std::uint8_t* data, std::size_t n) {
        received_.insert(received_.end(), data, data + n);
        if (mode_ == Raw::Echo) {
            Write(Bytes(data, data + n));
            return;
        }
        if (mode_ == Raw::Answer) {
            Write(answer_);
            return;
        }
        pending_.insert(pending_.end(), data, data + n);
        if (mode_ == Raw::Model)
            Parse();
        else
            pending_.clear();
    }

    std::string Command(const std::string& line);

    // A call comes in on fd, or it ended and the line is back.
    void Attach(int fd, bool call) {
        fd_ = fd;
        pending_.clear();
        if (call && greet_ && interface_)
            SendText("<A1ER" + interfaceName_, Mode::Normal);
    }

private:
    enum class Raw { Silent, Echo, Answer, Model };

    void Write(const Bytes& b) {
        const std::uint8_t* p = b.data();
        std::size_t n = b.size();
        while (n > 0) {
            ssize_t w = ::write(fd_, p, n);
            if (w <= 0)
                return;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }

    // LF, the characters, 0x1A, the sum in four hex digits (spoiled on request), CR.
    void SendText(const std::string& body, Mode mode) {
        unsigned sum = 0;
        for (unsigned char c : body)
            sum += c;
        if (mode == Mode::Spoil)
            ++sum;
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04X", sum & 0xFFFF);
        std::string t = "\n" + body + "\x1A" + digits + "\r";
        Write(Bytes(t.begin(), t.end()));
    }

    // A station's answer to the master; data are characters as they stand.
    void SendAnswer(int master, int station, int sub, char kind, int function, char rw,
                    const std::string& data, Mode mode) {
        // A refusal carries no data.
        std::string body = ":" + Hex2(master) + "00" + Hex2(station) + Hex2(sub) + kind +
                           Hex2(function) + (mode == Mode::Refuse ? std::string("F") : rw + data);
        SendText(body, mode);
    }

    void SendB(Bytes t, Mode mode) {
        std::uint16_t c = CheckWord(t.data());
        if (mode == Mode::Spoil)
            c ^= 0x0101;
        t.push_back(static_cast<std::uint8_t>(c >> 8));
        t.push_back(static_cast<std::uint8_t>(c));
        t.push_back(kCr);
        t.insert(t.begin(), {0xFF, 0xFF, 0xFF, kLf});
        Write(t);
    }

    Station* Find(const std::string& address) {
        int n = 0, s = 0;
        if (std::sscanf(address.c_str(), "%d/%d", &n, &s) < 1)
            return nullptr;
        Station* st = nullptr;
        if (auto a = a_.find(n); a != a_.end())
            st = &a->second;
        else if (auto b = b_.find(n); b != b_.end())
            st = &b->second;
        if (st && s != 0) {
            auto sub = st->subs.find(s);
            return sub == st->subs.end() ? nullptr : &sub->second;
        }
        return st;
    }

    // The data image of an A-bus station: 32 bytes of bits, 9 station bytes, 62 words.
    Bytes Image(const Station& s) const {
        Bytes image(165, 0);
        for (int p = 0; p < 256; ++p)
            if (s.digital[p])
                image[p / 8] |= static_cast<std::uint8_t>(0x80 >> (p % 8));
        image[34] = seconds_;
        for (int p = 0; p < 62; ++p) {
            image[41 + 2 * p] = static_cast<std::uint8_t>(s.analog[p] >> 8);
            image[42 + 2 * p] = static_cast<std::uint8_t>(s.analog[p]);
        }
        return image;
    }

    std::string Identification(const Station& s, bool interface) const {
        std::string text = std::string(39, '0');  // positions 13 to 51
        std::string type = s.type;
        type.resize(7, ' ');
        text += type + "V" + s.version;
        if (interface) {
            text.resize(70 - 13, ' ');
            text += "AB Z";
        }
        return text;
    }

    // The B-bus answer of a station to a request t (destination first); empty when none.
    Bytes BAnswer(Station& s, int number, const std::uint8_t* t) {
        const std::uint8_t fn = t[2], addr = t[3], l = t[4];
        const std::uint8_t* pay = t + 5;
        Bytes a{t[1], static_cast<std::uint8_t>(number), fn, addr, 0};
        auto payload = [&a](const Bytes& p) {
            a[4] = static_cast<std::uint8_t>(p.size());
            a.insert(a.end(), p.begin(), p.end());
        };
        if ((fn & 0x0F) == 0) {
            Bytes p(s.type.begin(), s.type.end());
            p.resize(8, ' ');
            p.push_back(0);
            p.push_back(static_cast<std::uint8_t>(s.subAddress));
            payload(p);
            return a;
        }
        if ((fn & 0x0F) == 5 && l >= 3 && s.textBlocks) {
            // Kind-4 time programs: [code = number - 1 (+0x60 to read), kind and count,
            // sequence 4..36, 8 bytes]; the sequence numbers the 8-byte segment.
            const int number = (pay[0] & 0x1F) + 1;
            const int at = (pay[2] - 4) * 8;
            if (at < 0 || at + 8 > 264)
                return {};
            Bytes& program = s.programs[400 + number];
            program.resize(264, 0);
            if ((pay[0] & 0xE0) == 0x60) {
                Bytes p{pay[0], 0x69, pay[2]};
                p.insert(p.end(), program.begin() + at, program.begin() + at + 8);
                payload(p);
            } else {
                if (l >= 11)
                    std::copy(pay + 3, pay + 11, program.begin() + at);
                payload(Bytes{pay[0], 0x61, pay[2]});
            }
            return a;
        }
        if ((fn & 0x0F) == 5 && l >= 4) {
            // Block telegrams: [code, kind and count, sequence (the address), n, data].
            const int block = pay[0] & 0x1F;
            const int address = pay[2];
            const int n = std::min<int>(pay[3], 8);
            if (block < 1 || block > 23 || address + n > 256)
                return {};
            Bytes& memory = s.blocks[block];
            if ((pay[0] & 0xE0) == 0x60) {
                Bytes p{pay[0], static_cast<std::uint8_t>(0x60 | (1 + n)), pay[2]};
                p.insert(p.end(), memory.begin() + address, memory.begin() + address + n);
                payload(p);
            } else {
                for (int i = 0; i < n && 4 + i < l; ++i)
                    memory[address + i] =
                        static_cast<std::uint8_t>(pay[4 + i] ^ (s.mode == Mode::Corrupt ? 1 : 0));
                payload(Bytes{pay[0], 0x61, pay[2]});
            }
            return a;
        }
        if ((fn & 0x0F) != 1)
            return {};
        if (fn == 1 && l == 6 && (addr == 248 || addr == 121)) {
            Bytes p(s.name.begin(), s.name.end());
            p.resize(6, ' ');
            payload(p);
            return a;
        }
        const bool digital = fn & 0x80;
        const bool write = fn & 0x40;
        const int group = ((fn >> 4) & 3) + 1;
        int point = PointOf(group, addr, !digital);
        Bytes p;
        if (!digital && !write) {
            for (int i = 0; i < l / 2 && point + i < 646; ++i) {
                p.push_back(static_cast<std::uint8_t>(s.analog[point + i]));
                p.push_back(static_cast<std::uint8_t>(s.analog[point + i] >> 8));
            }
        } else if (!digital && write) {
            if (l >= 2 && point < 646)
                s.analog[point] = static_cast<std::int16_t>(pay[0] | pay[1] << 8);
            p.assign(pay, pay + l);
        } else if (digital && !write) {
            const int n = l >= 1 ? pay[0] : 0;
            p.assign(1 + (n + 7) / 8, 0);
            p[0] = static_cast<std::uint8_t>(n);
            for (int i = 0; i < n && point + i < 509; ++i)
                if (s.digital[point + i])
                    p[1 + i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        } else {
            if (l >= 2 && point < 509)
                s.digital[point] = (pay[1] & 0x80) ? 1 : 0;
            p.assign(pay, pay + l);
        }
        payload(p);
        return a;
    }

    std::string ArchiveCommand(std::istringstream& in);
    void ArchiveRequest(char which);
    void ATelegram(const std::string& t);
    void AStation(const std::string& t, int master, int dst, int sub, char kind, int fn, char rw,
                  const std::string& data);
    void BTelegram(const std::uint8_t* t);
    void Parse();

    int fd_;
    Raw mode_ = Raw::Silent;
    Bytes answer_, received_, pending_;
    bool interface_ = false;
    std::string interfaceName_;
    std::string login_;
    bool greet_ = true;
    std::map<int, Station> a_, b_;
    std::uint8_t seconds_ = 0;
    int master_ = 0xF1;
    long answered_ = 0;
    // The archive: 8-byte entries, newest first.
    std::vector<Bytes> archive_;
    Bytes stationTime_;
    std::size_t blockSize_ = 8;
    std::size_t block_ = 0;
    bool archiveMute_ = false;
    long archiveRequests_ = 0;
};

// A packed time from "YYYYMMDDhhmmss" (year base 1998); 0 when it does not read.
std::uint32_t PackedTime(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text.size() != 14 ||
        std::sscanf(text.c_str(), "%4d%2d%2d%2d%2d%2d", &y, &mo, &d, &h, &mi, &s) != 6 || y < 1998)
        return 0;
    return static_cast<std::uint32_t>(y - 1998) << 26 | static_cast<std::uint32_t>(mo) << 22 |
           static_cast<std::uint32_t>(d) << 17 | static_cast<std::uint32_t>(h) << 12 |
           static_cast<std::uint32_t>(mi) << 6 | static_cast<std::uint32_t>(s);
}

Bytes Entry(int station, int point, std::uint32_t time, int value) {
    return Bytes{static_cast<std::uint8_t>(station),    static_cast<std::uint8_t>(point),
                 static_cast<std::uint8_t>(time),       static_cast<std::uint8_t>(time >> 8),
                 static_cast<std::uint8_t>(time >> 16), static_cast<std::uint8_t>(time >> 24),
                 static_cast<std::uint8_t>(value),      static_cast<std::uint8_t>(value >> 8)};
}

std::uint32_t EntryTime(const Bytes& e) {
    return static_cast<std::uint32_t>(e[2] | e[3] << 8 | e[4] << 16 | e[5] << 24);
}

std::string Simulator::ArchiveCommand(std::istringstream& in) {
    std::string what;
    in >> what;
    if (what == "clear") {
        archive_.clear();
        stationTime_.clear();
    } else if (what == "stationtime") {
        std::string time;
        in >> time;
        const std::uint32_t t = PackedTime(time);
        if (t == 0)
            return "error";
        stationTime_ = Entry(0, 0, t, 0);
    } else if (what == "size") {
        int n = 0;
        in >> n;
        if (n < 1 || n > 31)
            return "error";
        blockSize_ = static_cast<std::size_t>(n);
    } else if (what == "mute") {
        std::string on;
        in >> on;
        archiveMute_ = on != "off";
    } else if (what == "mark") {
        Bytes t{'>', 2, 0, 0xFF, 0xFF};
        unsigned sum = 0;
        for (std::uint8_t b : t)
            sum += b;
        t.push_back(static_cast<std::uint8_t>(sum >> 8));
        t.push_back(static_cast<std::uint8_t>(sum));
        t.push_back(kCr);
        t.insert(t.begin(), kLf);
        Write(t);
    } else if (what == "requests") {
        return std::to_string(archiveRequests_);
    } else {
        int point = -1, value = 0;
        std::string time;
        in >> point >> time >> value;
        const int station = std::atoi(what.c_str());
        const bool digital = !what.empty() && what.back() == 'd';
        const std::uint32_t t = PackedTime(time);
        if (station < 1 || station > 63 || point < 0 || point > 255 || t == 0)
            return "error";
        Bytes e = Entry(station | (digital ? 0x40 : 0), point, t, value);
        // Newest first; an entry of the same time goes behind those there.
        auto at = std::find_if(archive_.begin(), archive_.end(),
                               [t](const Bytes& x) { return EntryTime(x) < t; });
        archive_.insert(at, e);
    }
    return "ok";
}

// '1' first block, '3' next block, '2' the same block again, '4' the end of the fetch.
void Simulator::ArchiveRequest(char which) {
    ++archiveRequests_;
    if (archiveMute_)
        return;
    if (which == '4') {
        SendText("<A34O", Mode::Normal);
        return;
    }
    if (which == '1')
        block_ = 0;
    else if (which == '3')
        ++block_;
    std::vector<Bytes> list;
    if (!stationTime_.empty())
        list.push_back(stationTime_);
    list.insert(list.end(), archive_.begin(), archive_.end());
    Bytes body;
    for (std::size_t i = block_ * blockSize_; i < list.size() && i < (block_ + 1) * blockSize_; ++i)
        body.insert(body.end(), list[i].begin(), list[i].end());
    // '>', N, the block number, N bytes of entries, the sum of all these, high byte first.
    Bytes t{'>', static_cast<std::uint8_t>(body.size()), static_cast<std::uint8_t>(block_)};
    t.insert(t.end(), body.begin(), body.end());
    unsigned sum = 0;
    for (std::uint8_t b : t)
        sum += b;
    t.push_back(static_cast<std::uint8_t>(sum >> 8));
    t.push_back(static_cast<std::uint8_t>(sum));
    t.push_back(kCr);
    t.insert(t.begin(), kLf);
    ++answered_;
    Write(t);
}

void Simulator::AStation(const std::string& t, int master, int dst, int sub, char kind, int fn,
                         char rw, const std::string& data) {
    const bool interface = interface_ && dst == kInterface;
    auto found = a_.find(dst);
    if (!interface && found == a_.end())
        return;
    Station none;
    none.type = "GATRO";
    none.version = "1.0";
    Station& s = interface ? none : found->second;
    if (s.mode == Mode::Mute)
        return;
    ++answered_;
    auto answer = [&](const std::string& d) {
        SendAnswer(master, dst, sub, kind, fn, rw, d, s.mode);
    };
    // Kind 'D' is shared: function 1 'W' is the digital point write, functions 2 to 17 the
    // special times; the write is handled below.
    const bool digitalWrite = kind == 'D' && fn == 1 && rw == 'W';
    if ((kind == 'B' || kind == 'C' || kind == 'D') && !digitalWrite) {
        // Time programs: B weekly (84 bytes), C dates (48), D special times (16 x 10 bytes,
        // function = number + 1, sub-address = telegram counter, echoed in characters 3-4).
        const int k = kind - 'A';
        const int number = kind == 'D' ? fn - 1 : fn;
        const int length = kind == 'B' ? 84 : kind == 'C' ? 48 : 160;
        const int size = kind == 'D' ? 10 : length;
        const int at = kind == 'D' ? (sub - 1) * size : 0;
        if (number < 1 || number > 16 || at < 0 || at + size > length)
            return;
        Bytes& program = s.programs[k * 100 + number];
        program.resize(static_cast<std::size_t>(length), 0);
        Bytes bytes;
        std::string d;
        if (rw == 'W') {
            if (FromHex(data, bytes))
                std::copy(bytes.begin(),
                          bytes.begin() + std::min<long>(size, static_cast<long>(bytes.size())),
                          program.begin() + at);
        } else {
            d = Hex(Bytes(program.begin() + at, program.begin() + at + size), "");
        }
        std::string body = ":" + Hex2(master) + Hex2(kind == 'D' ? sub : 0) + Hex2(dst) +
                           Hex2(sub) + kind + Hex2(fn) +
                           (s.mode == Mode::Refuse ? std::string("F") : rw + d);
        SendText(body, s.mode);
        return;
    }
    if (fn == 13 && rw == 'R') {
        answer(Identification(s, interface));
    } else if (fn == 1 && rw == 'R' && kind == 'A') {
        Bytes info{0, static_cast<std::uint8_t>(s.subAddress),
                   0, static_cast<std::uint8_t>(s.clock ? 0x40 : 0),
                   0, 0,
                   0};
        answer(Hex(info, ""));
    } else if (digitalWrite) {
        for (std::size_t g = 0; g + 4 <= data.size(); g += 4) {
            Bytes b;
            if (!FromHex(data.substr(g, 2), b) || b[0] == 0)
                continue;
            const int point = (b[0] - 113) & 0xFF;
            s.digital[point] = data[g + 3] == '1';
        }
        answer("");
    } else if (fn == 4 && rw == 'R') {
        // The address byte is the point - 38, as a byte: points below 38 wrap.
        const int point = (sub + 38) & 0xFF;
        const std::int16_t v = point < 646 ? s.analog[point] : 0;
        answer(Hex(Bytes{0, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}, ""));
    } else if (fn == 4 && rw == 'W') {
        Bytes b;
        if (data.size() >= 6 && FromHex(data.substr(0, 6), b)) {
            const int point = (b[0] + 38) & 0xFF;
            if (point < 646)
                s.analog[point] = static_cast<std::int16_t>(b[1] << 8 | b[2]);
        }
        answer("");
    } else if (fn == 17 && rw == 'W' && data.size() >= 6) {
        Bytes head;
        FromHex(data.substr(0, 6), head);
        const int command = head[1];
        if (command == 20) {
            answer("");
        } else if (command == 14) {
            answer(s.name);
        } else if (command == 13) {
            Bytes list(72, 0);
            int extra = 0;
            for (auto& [n, sub_] : s.subs) {
                if ((n & 0x7F) <= 63 && (n & 0x7F) != 0)
                    list[n & 0x7F] = static_cast<std::uint8_t>(0x20 | (n & 0x80));
                else if (extra < 4) {
                    list[64 + extra] = static_cast<std::uint8_t>(n);
                    list[68 + extra++] = 1;
                }
            }
            answer(Hex(list, ""));
        } else if (command == 3 && data.size() >= 9) {
            Bytes number;
            FromHex(data.substr(6, 2), number);
            auto sub_ = s.subs.find(number[0]);
            if (sub_ == s.subs.end())
                return;
            const bool second = data[8] == '1';
            const int h = second ? 33 : 1;
            Bytes block(83, 0);
            block[0] = number[0];
            block[1] = second ? 1 : 0;
            block[2] = second ? 0x0F : 0xF0;
            for (int i = 0; i < 127; ++i)
                if (sub_->second.digital[1 + i])
                    block[3 + i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
            for (int i = 0; i < 32; ++i) {
                const std::int16_t v = sub_->second.analog[h + i];
                block[19 + 2 * i] = static_cast<std::uint8_t>(v);
                block[20 + 2 * i] = static_cast<std::uint8_t>(v >> 8);
            }
            answer(Hex(block, ""));
        }
    } else if (fn == 18 && rw == 'W') {
        Bytes b;
        if (!FromHex(data, b) || b.size() < 5 || b[4] + 5u > b.size())
            return;
        auto sub_ = s.subs.find(b[0]);
        if (sub_ == s.subs.end() || sub_->second.mode == Mode::Mute)
            return;
        Bytes a = BAnswer(sub_->second, b[0], b.data());
        if (!a.empty())
            answer(Hex(a, ""));
    } else if (rw == 'W') {
        answer("");  // the keep-alive and other writes
    }
    (void)t;
}

void Simulator::ATelegram(const std::string& t) {
    if (t[0] == '!' && t.size() >= 4) {
        Bytes st;
        if (!FromHex(t.substr(1, 2), st))
            return;
        if (t[3] == 'R' && st[0] == 0x96 && interface_) {
            Bytes list(63, 0);
            list[kInterface - 1] = 1;
            for (auto& [n, s] : a_)
                if (n >= 1 && n <= 63)
                    list[n - 1] = 1;
            for (auto& [n, s] : b_)
                if (n >= 1 && n <= 63)
                    list[n - 1] = 1;
            ++answered_;
            SendText("!96R" + Hex(list, ""), Mode::Normal);
        } else if (t[3] == 'A') {
            auto s = a_.find(st[0]);
            if (s == a_.end() || s->second.mode == Mode::Mute)
                return;
            ++answered_;
            SendText("!" + Hex2(st[0]) + "A" + Hex(Image(s->second), ""), s->second.mode);
        }
        return;
    }
    if (t[0] == '<' && t.size() >= 5 && t.substr(0, 5) == "<A1ER" && interface_) {
        ++answered_;
        SendText("<A1ER" + interfaceName_, Mode::Normal);
        return;
    }
    // The archive's block protocol, at addresses 49 to 52.
    if (t.size() >= 5 && t.substr(0, 3) == "<A3" && t[3] >= '1' && t[3] <= '4' && interface_) {
        ArchiveRequest(t[3]);
        return;
    }
    // The login and the call-back order of a call, answered by the interface station (30).
    if (t.size() >= 5 && t.substr(0, 5) == "<A06W" && interface_) {
        ++answered_;
        SendText(std::string("<A1E") + (!login_.empty() && t.substr(5) == login_ ? "O" : "F"),
                 Mode::Normal);
        return;
    }
    if (t.size() >= 5 && t.substr(0, 5) == "<A01W" && interface_) {
        ++answered_;
        SendText("<A1EO", Mode::Normal);
        return;
    }
    if (t[0] != ':' || t.size() < 13)
        return;
    Bytes head;
    if (!FromHex(t.substr(1, 2) + t.substr(5, 4) + t.substr(10, 2), head))
        return;
    const int dst = head[0], master = head[1], sub = head[2], fn = head[3];
    master_ = master;
    const char kind = t[9], rw = t[12];
    const std::string data = t.substr(13);
    if (dst == 255) {
        if (interface_)
            AStation(t, master, kInterface, sub, kind, fn, rw, data);
        for (auto& [n, s] : a_)
            AStation(t, master, n, sub, kind, fn, rw, data);
        return;
    }
    AStation(t, master, dst, sub, kind, fn, rw, data);
}

void Simulator::BTelegram(const std::uint8_t* t) {
    master_ = t[1];
    auto s = b_.find(t[0]);
    if (s == b_.end() || s->second.mode == Mode::Mute)
        return;
    Bytes a = BAnswer(s->second, t[0], t);
    if (a.empty())
        return;
    ++answered_;
    SendB(a, s->second.mode);
}

void Simulator::Parse() {
    std::size_t k = 0;
    while (k < pending_.size()) {
        if (pending_[k] != kLf) {
            ++k;
            continue;
        }
        const bool binary =
            k >= 3 && pending_[k - 1] == 0xFF && pending_[k - 2] == 0xFF && pending_[k - 3] == 0xFF;
        const std::size_t t = k + 1;
        if (binary) {
            if (pending_.size() < t + 5)
                break;
            const std::size_t l = pending_[t + 4];
            if (l > 32) {
                ++k;
                continue;
            }
            if (pending_.size() < t + l + 8)
                break;
            const std::uint16_t c =
                static_cast<std::uint16_t>(pending_[t + 5 + l] << 8 | pending_[t + 6 + l]);
            if (c == CheckWord(&pending_[t]))
                BTelegram(&pending_[t]);
            k = t + l + 8;
            continue;
        }
        std::size_t e = t;
        while (e < pending_.size() && pending_[e] != kEnd && pending_[e] != kLf)
            ++e;
        if (e < pending_.size() && pending_[e] == kLf) {
            k = e;
            continue;
        }
        if (e + 6 > pending_.size())
            break;
        unsigned sum = 0;
        for (std::size_t i = t; i < e; ++i)
            sum += pending_[i];
        std::string digits(pending_.begin() + static_cast<long>(e) + 1,
                           pending_.begin() + static_cast<long>(e) + 5);
        char want[5];
        std::snprintf(want, sizeof want, "%04X", sum & 0xFFFF);
        if (digits == want)
            ATelegram(std::string(pending_.begin() + static_cast<long>(t),
                                  pending_.begin() + static_cast<long>(e)));
        k = e + 6;
    }
    // The 0xFF bytes before a B-bus telegram's LF may stand alone at the end of a read.
    k = std::min(k, pending_.size());
    if (k == pending_.size())
        k -= std::min<std::size_t>(k, 3);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(k));
}

std::string Simulator::Command(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    auto model = [this] { mode_ = Raw::Model; };
    if (word == "silent") {
        mode_ = Raw::Silent;
    } else if (word == "echo") {
        mode_ = Raw::Echo;
    } else if (word == "answer") {
        std::string hex;
        in >> hex;
        if (!FromHex(hex, answer_))
            return "error " + line;
        mode_ = Raw::Answer;
    } else if (word == "received") {
        std::string r = Hex(received_);
        received_.clear();
        return r;
    } else if (word == "interface") {
        std::getline(in >> std::ws, interfaceName_);
        interface_ = true;
        model();
    } else if (word == "astation") {
        int n = 0;
        Station s;
        in >> n >> s.type >> s.version;
        std::string opt;
        while (in >> opt) {
            if (opt == "clock")
                s.clock = true;
            else if (opt == "sub")
                in >> s.subAddress;
        }
        if (n < 1 || n > 191 || s.version.empty())
            return "error " + line;
        a_[n] = s;
        model();
    } else if (word == "bstation" || word == "sub") {
        int n = 0, sub = 0;
        Station s;
        in >> n;
        if (word == "sub")
            in >> sub;
        in >> s.type >> s.subAddress;
        if (n < 1 || n > 191 || s.type.empty())
            return "error " + line;
        if (word == "sub") {
            auto parent = a_.find(n);
            if (parent == a_.end() || sub < 1 || sub > 255)
                return "error " + line;
            parent->second.subs[sub] = s;
        } else {
            b_[n] = s;
        }
        model();
    } else if (word == "program") {
        std::string address, hex;
        int k = 0, number = 0;
        in >> address >> k >> number >> hex;
        Station* st = Find(address);
        Bytes bytes;
        if (!st || k < 1 || k > 4 || (!hex.empty() && !FromHex(hex, bytes)))
            return "error " + line;
        if (hex.empty())
            return Hex(st->programs[k * 100 + number]);
        st->programs[k * 100 + number] = bytes;
    } else if (word == "textblocks") {
        std::string address;
        in >> address;
        Station* st = Find(address);
        if (!st)
            return "error " + line;
        st->textBlocks = true;
    } else if (word == "block" || word == "memory") {
        std::string address, hex;
        int block = 0, at = 0;
        in >> address >> block >> at >> hex;
        Station* s = Find(address);
        Bytes bytes;
        if (!s || block < 1 || block > 23 || at < 16 || at > 255)
            return "error " + line;
        if (word == "memory") {
            const int n = std::min(std::atoi(hex.c_str()), 256 - at);
            return Hex(Bytes(s->blocks[block].begin() + at, s->blocks[block].begin() + at + n));
        }
        if (!FromHex(hex, bytes) || at + bytes.size() > 256)
            return "error " + line;
        std::copy(bytes.begin(), bytes.end(), s->blocks[block].begin() + at);
    } else if (word == "name" || word == "analog" || word == "digital" || word == "mode") {
        std::string address;
        in >> address;
        Station* s = Find(address);
        if (!s)
            return "error " + line;
        if (word == "name") {
            std::getline(in >> std::ws, s->name);
        } else if (word == "mode") {
            std::string m;
            in >> m;
            s->mode = m == "refuse"    ? Mode::Refuse
                      : m == "spoil"   ? Mode::Spoil
                      : m == "mute"    ? Mode::Mute
                      : m == "corrupt" ? Mode::Corrupt
                                       : Mode::Normal;
        } else {
            int p = -1, v = 0;
            in >> p;
            const bool query = !(in >> v);
            const bool analog = word == "analog";
            if (p < 0 || p >= (analog ? 646 : 509))
                return "error " + line;
            if (query)
                return std::to_string(analog ? s->analog[p] : s->digital[p]);
            if (analog)
                s->analog[p] = static_cast<std::int16_t>(v);
            else
                s->digital[p] = v != 0;
        }
    } else if (word == "seconds") {
        std::string hex;
        in >> hex;
        Bytes b;
        if (!FromHex(hex, b) || b.size() != 1)
            return "error " + line;
        seconds_ = b[0];
    } else if (word == "masterclock") {
        int n = 0;
        in >> n;
        if (a_.find(n) == a_.end())
            return "error " + line;
        SendText(":FF00" + Hex2(n) + "00A02W" + "2026121423595900", Mode::Normal);
    } else if (word == "adata") {
        int n = 0;
        in >> n;
        auto st = a_.find(n);
        if (st == a_.end())
            return "error " + line;
        // '#', length, a byte, station, a byte, the image, the sum high byte first.
        const Bytes image = Image(st->second);
        Bytes t{'#', static_cast<std::uint8_t>(image.size()), 0, static_cast<std::uint8_t>(n), 0};
        t.insert(t.end(), image.begin(), image.end());
        unsigned sum = 0;
        for (std::uint8_t b : t)
            sum += b;
        if (st->second.mode == Mode::Spoil)
            ++sum;
        t.push_back(static_cast<std::uint8_t>(sum >> 8));
        t.push_back(static_cast<std::uint8_t>(sum));
        t.insert(t.begin(), kLf);
        Write(t);
    } else if (word == "bdata") {
        int n = 0, a = 0;
        in >> n >> a;
        auto s = b_.find(n);
        if (s == b_.end() || a < 0 || a > 127)
            return "error " + line;
        const Station& st = s->second;
        if (a % 8)
            return "error " + line;
        // The telegram reports the station's points where the bus reads them too.
        const int analogAt = Mirrored(st.type) ? 390 : 0;
        const int digitalAt = Mirrored(st.type) ? 382 : 1;
        // a = high nibble of the function byte * 8 + (address byte & 0x38)
        const int high = a > 56 ? (a - 56) / 8 : 0;
        Bytes t{master_ & 0xFF ? static_cast<std::uint8_t>(master_) : std::uint8_t{255},
                static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(3 | high << 4),
                static_cast<std::uint8_t>(a - 8 * high), 32};
        if (a != 0 && n >= 128) {
            for (int i = 0; i < 16; ++i) {
                const int v = st.analog[analogAt + a + 1 + i];
                t.push_back(static_cast<std::uint8_t>(v));
                t.push_back(static_cast<std::uint8_t>(v >> 8));
            }
        } else {
            Bytes bits(16, 0);
            for (int i = 0; i < 127; ++i)
                if (st.digital[digitalAt + i])
                    bits[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
            t.insert(t.end(), bits.begin(), bits.end());
            for (int i = 0; i < 8; ++i) {
                const int v = st.analog[analogAt + a + 1 + i];
                t.push_back(static_cast<std::uint8_t>(v));
                t.push_back(static_cast<std::uint8_t>(v >> 8));
            }
        }
        SendB(t, st.mode);
    } else if (word == "login") {
        in >> login_;
    } else if (word == "greet") {
        std::string on;
        in >> on;
        greet_ = on != "off";
    } else if (word == "archive") {
        const std::string r = ArchiveCommand(in);
        return r == "error" ? "error " + line : r;
    } else if (word == "count") {
        return std::to_string(answered_);
    } else {
        return "error " + line;
    }
    return "ok";
}

}  // namespace

// A listening socket on a free loopback port; its number, or -1.
int Listen(int& listener) {
    if (listener < 0) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 1) != 0) {
            if (listener >= 0)
                ::close(listener);
            listener = -1;
            return -1;
        }
    }
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

int main() {
    // The master side of the pseudo-terminal comes as descriptor 3.
    const int master = 3;
    if (::fcntl(master, F_GETFD) < 0) {
        std::printf("error no descriptor 3\n");
        return 1;
    }
    Simulator sim(master);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string input;
    int listener = -1, call = -1;
    for (;;) {
        const int lineFd = call >= 0 ? call : master;
        pollfd fds[3] = {{0, POLLIN, 0}, {lineFd, POLLIN, 0}, {listener, POLLIN, 0}};
        if (::poll(fds, listener >= 0 ? 3 : 2, -1) < 0)
            continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            std::uint8_t buf[1024];
            ssize_t n = ::read(lineFd, buf, sizeof buf);
            if (n > 0) {
                sim.Bytes_(buf, static_cast<std::size_t>(n));
            } else if (call >= 0) {
                ::close(call);
                call = -1;
                sim.Attach(master, false);
            }
        }
        if (listener >= 0 && (fds[2].revents & POLLIN)) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && call >= 0) {
                ::close(fd);  // one call at a time
            } else if (fd >= 0) {
                call = fd;
                sim.Attach(call, true);
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0)
                return 0;
            input.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = input.find('\n')) != std::string::npos) {
                std::string line = input.substr(0, nl);
                input.erase(0, nl + 1);
                if (line == "quit") {
                    std::printf("ok\n");
                    return 0;
                }
                if (line == "listen") {
                    std::printf("%d\n", Listen(listener));
                    std::fflush(stdout);
                    continue;
                }
                std::printf("%s\n", sim.Command(line).c_str());
                std::fflush(stdout);
            }
        }
    }
}
