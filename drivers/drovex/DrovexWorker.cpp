#include "drivers/drovex/DrovexWorker.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/Format.h"
#include "driverkit/ConnectionFields.h"
#include "driverkit/XShell.h"
#include "drivers/drovex/SpsChannel.h"
#include "platform/log/ProgramLog.h"
#include "xtarvo/XTarvo.h"

namespace drovex {

QUORVIX_IMPLEMENT_SERIAL(CDrovexWorker, driverkit::CXWorker, 1)

using driverkit::CXChannel;
using driverkit::CXChannelArray;
using platform::SharedFile;
using Cause = SharedFile::Cause;
using namespace xtarvo;

namespace {

constexpr uint16_t kHeaderWords[11] = {0x0300, 129, 1025, 0, 0, 128, 1025, 8193, 8320, 65, 129};
constexpr uint32_t kStandbyPause = 200;

CSpsChannel* AsChannel(CXChannel* channel) {
    return static_cast<CSpsChannel*>(channel);
}

// A decimal integer as the C library reads one: leading blanks and a sign, up to the first
// other character; none gives 0.
int32_t Number(const std::string& field) {
    long v = std::strtol(field.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

// A number in the field of a line: ',' read as '.', blanks first skipped, up to the first
// character that is no part of it; none gives 0.
double FieldNumber(std::string field) {
    std::replace(field.begin(), field.end(), ',', '.');
    return std::strtod(field.c_str(), nullptr);
}

}  // namespace

CDrovexWorker::CDrovexWorker()
    : m_buffer(kBufferBytes, 0),
      m_inFile(kMaxLines, 0),
      m_pacer([](std::string_view text) {
          platform::LogError("TarvoDrovex: %.*s", static_cast<int>(text.size()), text.data());
      }),
      m_roomPacer([](std::string_view text) {
          platform::LogError("TarvoDrovex: %.*s", static_cast<int>(text.size()), text.data());
      }) {
    SetListsTextless(true);
    SetWaitsWhenIdle(true);
}

CDrovexWorker::~CDrovexWorker() = default;

void CDrovexWorker::Pause(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---------------------------------------------------------------------------------------------
// The file

std::string CDrovexWorker::ConnectionProblem(const std::string& connection) {
    const std::vector<std::string> fields = driverkit::TrimmedFields(connection);
    if (fields.empty() || fields[0].empty())
        return "field 1 (path) is empty";
    if (fields.size() > 4)
        return "the text has " + std::to_string(fields.size()) +
               " fields; a Drovex text has at most 4 (path, pause, start, width)";
    // Each number whole; a pause the worker would not keep (0 would spin it) is named, not run
    // as its bound.
    using R = driverkit::FieldRule;
    static const R kRules[] = {
        {"path", R::kText},
        {"pause", R::kNumber, CDrovexWorker::kMinPause, CDrovexWorker::kMaxPause},
        {"start", R::kNumber, 0, 999999999},
        {"width", R::kNumber, 0, 999999999}};
    return driverkit::FieldsProblem(fields, kRules, std::size(kRules), {});
}

std::shared_ptr<const DrovexSettings> ReadDrovexText(const std::string& text,
                                                     std::string& problem) {
    problem = CDrovexWorker::ConnectionProblem(text);
    if (!problem.empty())
        return nullptr;
    const std::vector<std::string> fields = driverkit::TrimmedFields(text);
    auto s = std::make_shared<DrovexSettings>();
    s->path = fields[0];
    if (fields.size() > 1 && !fields[1].empty())  // an empty pause is the default
        s->pause = Number(fields[1]);
    if (fields.size() > 2) {
        s->textMode = true;
        s->start = Number(fields[2]);
        if (fields.size() > 3)
            s->width = Number(fields[3]);
    }
    return s;
}

std::string DrovexSettings::WorkerKey() const {
    return textMode ? xbase::Format("%s,%d,%d,%d", path.c_str(), pause, start, width)
                    : xbase::Format("%s,%d", path.c_str(), pause);
}

driverkit::PortClaim DrovexSettings::Claim() const {
    return {driverkit::PortClaim::kDataFile,
            path,
            {textMode
                 ? xbase::Format("a text file with numbers from position %d, %d wide", start, width)
                 : std::string("a binary file")}};
}

bool CDrovexWorker::Open(const std::string&, bool checkOnly) {
    const DrovexSettings* settings = SettingsAs<DrovexSettings>();
    if (!settings)
        return false;
    m_textMode = settings->textMode;
    m_lineLength = 0;
    m_start = settings->start;
    m_width = settings->width;
    m_pause = settings->pause;
    m_path = settings->path;
    if (checkOnly)
        return true;
    SetConnected(false);
    m_error.store(-1);
    if (OpenFile(true)) {
        SetConnected(true);
        m_error.store(0);
    } else {
        m_pacer.Failed(m_path + " cannot be opened as a data file of its layout");
    }
    return true;
}

bool CDrovexWorker::OpenFile(bool mayCreate) {
    m_file.Close();
    if (SharedFile::Exists(m_path) || !mayCreate) {
        if (!m_file.Open(m_path))
            return false;
        if (m_textMode)
            return true;
        // An empty file is one whose making was cut short (a full disk): it is made now.
        if (m_file.Length() == 0 && !FillNewFile()) {
            m_file.Close();
            return false;
        }
        uint8_t header[kHeaderBytes] = {};
        if (m_file.ReadAt(0, header, kHeaderBytes) == static_cast<long>(kHeaderBytes) &&
            CheckHeader(header))
            return true;
        m_file.Close();
        return false;
    }
    if (!m_file.Create(m_path))
        return false;
    if (m_textMode)
        return true;
    if (!FillNewFile()) {
        m_file.Close();
        return false;
    }
    return true;
}

bool CDrovexWorker::FillNewFile() {
    // Under a lock of the whole file, so that two openers never make it at once.
    if (!m_file.Lock(0, kNewFileBytes))
        return false;
    bool ok = true;
    if (m_file.Length() == 0) {
        CheckHeader(nullptr);
        std::vector<uint8_t> image(kNewFileBytes, 0);
        std::memcpy(image.data(), m_header, kHeaderBytes);
        ok = m_file.WriteAt(0, image.data(), image.size()) == static_cast<long>(image.size()) &&
             m_file.Flush();
        // A file made in part would pass for a cut one for good: it is left empty, to be made
        // by the next open once there is room.
        if (!ok)
            m_file.Truncate(0);
    }
    m_file.Unlock(0, kNewFileBytes);
    return ok;
}

bool CDrovexWorker::CheckHeader(const uint8_t* header) {
    if (!header) {
        std::memset(m_header, 0, sizeof m_header);
        for (std::size_t i = 0; i < 11; ++i) {
            m_header[2 * i] = static_cast<uint8_t>(kHeaderWords[i]);
            m_header[2 * i + 1] = static_cast<uint8_t>(kHeaderWords[i] >> 8);
        }
        return true;
    }
    for (std::size_t i = 0; i < 11; ++i)
        if ((header[2 * i] | header[2 * i + 1] << 8) != kHeaderWords[i])
            return false;
    return true;
}

bool CDrovexWorker::CheckFile() {
    if (!m_file.IsOpen())
        return false;
    if (!m_file.IsAt(m_path)) {
        // Another program put a new file in its place, or removed it: the file at the path is
        // the data file now. A removed one is not made anew at once, so that the program that
        // removed it can make its own; the open after the pause makes it when still missing.
        if (!OpenFile(false)) {
            LoseFile(SharedFile::Exists(m_path) ? "was replaced by a file that is no data file "
                                                  "of its layout"
                                                : "was removed");
            return false;
        }
        return true;
    }
    if (!m_textMode) {
        uint8_t header[kHeaderBytes] = {};
        if (m_file.ReadAt(0, header, kHeaderBytes) != static_cast<long>(kHeaderBytes) ||
            !CheckHeader(header)) {
            LoseFile("no longer has the header of a data file");
            return false;
        }
    }
    return true;
}

void CDrovexWorker::LoseFile(const char* why) {
    m_file.Close();
    SetConnected(false);
    m_error.store(-1);
    SetState(kStateConnecting);
    m_pacer.Failed(m_path + " " + why);
    MarkAllFailed();
}

void CDrovexWorker::FileError() {
    m_error.store(-1);
    m_pacer.Failed(m_path + " cannot be read or written as a data file of its layout");
}

bool CDrovexWorker::IsReady() const {
    return IsConnected();
}

bool CDrovexWorker::Disconnect() {
    m_file.Close();
    SetConnected(false);
    return false;
}

CDrovexWorker::Try CDrovexWorker::Outcome(Cause cause) {
    switch (cause) {
        case Cause::None:
            return Try::Done;
        case Cause::AccessDenied:
        case Cause::LockViolation:
            return Try::Retry;
        case Cause::EndOfFile:
            return Try::Fail;
        default:
            return Try::Error;
    }
}

CDrovexWorker::Try CDrovexWorker::ReadTry(int32_t area, int32_t index) {
    Cause cause = Cause::None;
    uint16_t at = static_cast<uint16_t>(index);
    switch (area) {
        case CSpsChannel::kNumbers: {
            if (m_textMode)
                return Try::Done;
            uint64_t slot = kNumbersAt + 8 * static_cast<uint64_t>(at);
            if (!m_file.Lock(slot, 8, &cause))
                return Outcome(cause);
            // The whole area is read: no other opener may hold a part of it.
            long got = -1;
            if (m_file.IsLockedByOther(kNumbersAt, 8 * kNumberSlots)) {
                cause = Cause::LockViolation;
            } else {
                got = m_file.ReadAt(kNumbersAt, m_buffer.data(), 8 * kNumberSlots, &cause);
                if (got < 0 && cause == Cause::None)
                    cause = Cause::Generic;
            }
            m_file.Unlock(slot, 8);
            // A slot past the end of a cut file is no number of the file.
            for (long i = 0; i < got / 8; ++i)
                m_inFile[static_cast<std::size_t>(i)] = 1;
            return Outcome(cause);
        }
        case CSpsChannel::kTexts: {
            if (m_textMode)
                return Try::Done;
            uint64_t record = kTextsAt + kRecordBytes * static_cast<uint64_t>(at);
            if (!m_file.Lock(record, kRecordBytes, &cause))
                return Outcome(cause);
            long got = m_file.ReadAt(record, m_buffer.data(), kRecordBytes, &cause);
            m_file.Unlock(record, kRecordBytes);
            m_inFile[0] = got == static_cast<long>(kRecordBytes);
            return Outcome(cause);
        }
        case CSpsChannel::kLines:
            if (!m_textMode)
                return Try::Done;
            return ReadLines();
        default:
            return Try::Retry;
    }
}

CDrovexWorker::Try CDrovexWorker::ReadLines() {
    Cause cause = Cause::None;
    long long length = m_file.Length(&cause);
    if (length < 0)
        return Outcome(cause);
    if (length == 0)
        return Try::Done;
    std::size_t n = static_cast<std::size_t>(length);
    if (!m_file.Lock(0, n, &cause))
        return Outcome(cause);
    std::string text(n, '\0');
    long got = m_file.ReadAt(0, text.data(), n, &cause);
    m_file.Unlock(0, n);
    if (got < 0)
        return Outcome(cause == Cause::None ? Cause::Generic : cause);
    if (static_cast<std::size_t>(got) != n)
        return Try::Done;  // changed under us: no numbers this time
    // The first line gives the layout, each time: a file written anew may have other lines.
    std::size_t chars = 0;
    while (chars < n && text[chars] != '\0' && text[chars] != '\r' && text[chars] != '\n')
        ++chars;
    std::size_t l = chars;
    while (l < n && (text[l] == '\r' || text[l] == '\n'))
        ++l;
    m_lineLength = l;
    // A layout that does not fit the lines is no reading.
    if (m_lineLength == 0 || m_start < 0 || m_width < 0 ||
        static_cast<std::size_t>(m_start) + static_cast<std::size_t>(m_width) > m_lineLength)
        return Try::Error;
    const std::string end = text.substr(chars, l - chars);
    std::size_t lines = std::min(n / m_lineLength, kMaxLines);
    for (std::size_t j = 0; j < lines; ++j) {
        std::string line = text.substr(j * m_lineLength, m_lineLength);
        // Only a line of the first one's form holds its number where the layout says: one
        // shorter or longer (and every line after it), or with a NUL, holds none.
        std::size_t stop = std::min(line.find_first_of(std::string("\0\r\n", 3)), line.size());
        if (stop != chars || line.compare(chars, std::string::npos, end) != 0)
            continue;
        double v = FieldNumber(
            line.substr(static_cast<std::size_t>(m_start), static_cast<std::size_t>(m_width)));
        std::memcpy(m_buffer.data() + 8 * j, &v, sizeof v);
        m_inFile[j] = 1;
    }
    return Try::Done;
}

CDrovexWorker::Try CDrovexWorker::WriteTry(int32_t area, int32_t index) {
    Cause cause = Cause::None;
    uint16_t at = static_cast<uint16_t>(index);
    uint64_t offset;
    std::size_t bytes;
    if (area == CSpsChannel::kNumbers) {
        offset = kNumbersAt + 8 * static_cast<uint64_t>(at);
        bytes = 8;
    } else if (area == CSpsChannel::kTexts) {
        offset = kTextsAt + kRecordBytes * static_cast<uint64_t>(at);
        bytes = kRecordBytes;
    } else {
        return Try::Fail;  // only numbers and records have bytes of their own
    }
    if (!m_file.Lock(offset, bytes, &cause))
        return Outcome(cause);
    // A cut file has no place for it: writing past its end would make up the bytes between.
    long long length = m_file.Length(&cause);
    bool fits = length >= 0 && static_cast<uint64_t>(length) >= offset + bytes;
    if (fits && m_file.WriteAt(offset, m_buffer.data(), bytes, &cause) < 0 && cause == Cause::None)
        cause = Cause::Generic;
    m_file.Unlock(offset, bytes);
    if (length >= 0 && !fits)
        return Try::Fail;
    // The bytes are the file's, but the disk has no room to store them (a file with holes).
    if (cause == Cause::DiskFull)
        return Try::NoRoom;
    return Outcome(cause);
}

bool CDrovexWorker::ReadValues(int32_t area, int32_t, int32_t index, int32_t) {
    std::fill(m_inFile.begin(), m_inFile.end(), uint8_t{0});
    if (!CheckFile())
        return false;
    for (int i = 0; i < kTries; ++i) {
        switch (ReadTry(area, index)) {
            case Try::Done:
                m_pacer.Succeeded();
                return true;
            case Try::Fail:
                return false;
            case Try::NoRoom:
            case Try::Error:
                FileError();
                return false;
            case Try::Retry:
                if (area >= CSpsChannel::kNumbers && area <= CSpsChannel::kLines)
                    Pause(kRetryPause);
                break;
        }
    }
    return false;
}

bool CDrovexWorker::WriteValues(int32_t area, int32_t, int32_t index, int32_t, int32_t* failure) {
    int32_t unused = 0;
    int32_t& why = failure ? *failure : unused;
    why = 0;
    if (!CheckFile())
        return false;
    // A text file holds only the numbers of its lines, and those are never written: such a
    // write can never land, and saying so at once keeps it from passing as done.
    if (m_textMode || (area != CSpsChannel::kNumbers && area != CSpsChannel::kTexts)) {
        why = kNotInLayout;
        return false;
    }
    for (int i = 0; i < kTries; ++i) {
        switch (WriteTry(area, index)) {
            case Try::Done:
                if (m_file.IsAt(m_path)) {
                    m_pacer.Succeeded();
                    return true;
                }
                // Done only in the file at the path: one put in its place meanwhile is opened,
                // and the write goes to it in a later job.
                CheckFile();
                return false;
            case Try::Fail:
                why = xtarvo::kGeneralWriteError;
                return false;
            case Try::NoRoom:
                why = kWaitsForRoom;
                m_roomPacer.Failed("no room on the disk to store a write in " + m_path);
                return false;
            case Try::Error:
                FileError();
                return false;
            case Try::Retry:
                Pause(kRetryPause);
                break;
        }
    }
    why = kHeldByOther;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Channels

bool CDrovexWorker::AddChannel(CXChannel* channel) {
    return dynamic_cast<CSpsChannel*>(channel) && CXListWorker::AddChannel(channel);
}

void CDrovexWorker::MarkAllFailed() {
    Lock(kInfinite, "CDrovexWorker::MarkAllFailed");
    if (int32_t error = GetLastError()) {
        for (CXChannel* c : m_channels) {
            c->SetErrorCode(error);
            MarkRead(AsChannel(c));
        }
    }
    Unlock();
}

void CDrovexWorker::MarkRead(CSpsChannel* channel) {
    channel->SetInitialReadDone(true);
    channel->CompleteRead();
}

// ---------------------------------------------------------------------------------------------
// The cycle

void CDrovexWorker::DoYourWork() {
    CXWorker::DoYourWork();
    Lock(kInfinite, "CDrovexWorker::DoYourWork");
    const int phase = GetPhase();
    switch (phase) {
        case 0:
            Unlock();
            SetState(kStateConnecting);
            if (!IsReady())
                Open(GetConnection(), false);
            SetPhase(1);
            // The reopen pause that follows clears the error state before the waiting step
            // could show it: the items learn of a failed open here.
            MarkAllFailed();
            break;
        case 1: {
            bool ready = IsReady();
            if (ready)
                SetPhase(2);
            Unlock();
            if (!ready)
                MarkAllFailed();
            break;
        }
        default:
            ServeJobs(phase);
            break;
    }
    if (GetState() == kStateStandby)
        Pause(kStandbyPause);
    else
        SleepBetweenJobs();
}

void CDrovexWorker::SleepBetweenJobs() {
    if (GetLastError() == -1) {
        Pause(kReopenPause);
        m_file.Close();
        SetPhase(0);
        m_error.store(0);
        SetConnected(false);
    }
    Pause(static_cast<uint32_t>(m_pause));
}

void CDrovexWorker::DoRead() {
    Lock(kInfinite, "CDrovexWorker::DoRead");
    if (m_channels.empty()) {
        Unlock();
        return;
    }
    m_channels.SortJobs(CXChannelArray::kReadJobs);
    CSpsChannel* lead = AsChannel(m_channels.front());
    // The file is read when a read is due, as a PLC is: between reads the worker waits.
    if (!lead->IsReadPending() || lead->GetTimeToDue(1) >= kReadStartMs) {
        Unlock();
        return;
    }
    int32_t area = lead->GetArea();
    int32_t index = area == CSpsChannel::kLines ? 0 : lead->GetIndex();
    Unlock();
    ReadFromSPS(area, -1, index, index);
}

bool CDrovexWorker::ReadFromSPS(int32_t area, int32_t block, int32_t first, int32_t last) {
    std::fill(m_buffer.begin(), m_buffer.begin() + kClearedBytes, uint8_t{0});
    bool ok = ReadValues(area, block, first, last - first + 1);
    Lock(kInfinite, "CDrovexWorker::ReadFromSPS");
    if (ok) {
        SetState(kStateRunning);
        xbase::CXDateTime time = GetCycleTime();
        CSpsChannel* lead = m_channels.empty() ? nullptr : AsChannel(m_channels.front());
        // A value the file does not hold (past its end, a line of another form, an item of
        // the other layout) reads bad.
        if (area == CSpsChannel::kTexts) {
            // One record was read: the item it belongs to alone.
            if (lead && lead->GetArea() == area && lead->GetIndex() == first) {
                if (!lead->IsWaitingForRoom()) {
                    lead->SetErrorCode(HasValue(0) ? 0 : -1);
                    if (HasValue(0))
                        lead->SetValue(m_buffer.data(), time);
                }
                MarkRead(lead);
            }
        } else {
            for (CXChannel* c : m_channels) {
                CSpsChannel* s = AsChannel(c);
                if (s->GetArea() != area)
                    continue;
                int32_t i = s->GetIndex();
                if (s->IsWaitingForRoom()) {
                    MarkRead(s);  // with its write's failure
                    continue;
                }
                bool held = i >= 0 && HasValue(static_cast<std::size_t>(i));
                s->SetErrorCode(held ? 0 : -1);
                if (held)
                    s->SetValue(m_buffer.data() + 8 * static_cast<std::size_t>(i), time);
                MarkRead(s);
            }
        }
    } else {
        int32_t error = GetLastError();
        for (CXChannel* c : m_channels) {
            CSpsChannel* s = AsChannel(c);
            if (s->GetArea() != area || (error == 0 && s->IsWaitingForRoom()))
                continue;
            s->SetErrorCode(error);
            if (error != 0)
                MarkRead(s);
        }
    }
    Unlock();
    return ok;
}

void CDrovexWorker::DoWrite() {
    Lock(kInfinite, "CDrovexWorker::DoWrite");
    if (m_channels.empty()) {
        Unlock();
        return;
    }
    m_channels.SortJobs(CXChannelArray::kWriteJobs);
    CSpsChannel* lead = AsChannel(m_channels.front());
    bool job = lead->GetAccess() >= XA_READ_WRITE && lead->GetWriteRequest() != 0 &&
               lead->IsWritePending();
    int32_t area = lead->GetArea();
    int32_t index = area == CSpsChannel::kLines ? 0 : lead->GetIndex();
    Unlock();
    if (job)
        WriteToSPS(area, -1, index, index, false);
}

bool CDrovexWorker::WriteToSPS(int32_t area, int32_t block, int32_t first, int32_t last,
                               bool readFirst) {
    std::fill(m_buffer.begin(), m_buffer.begin() + kClearedBytes, uint8_t{0});
    if (readFirst && !ReadFromSPS(area, block, first, last))
        return false;
    Lock(kInfinite, "CDrovexWorker::WriteToSPS");
    CSpsChannel* lead = m_channels.empty() ? nullptr : AsChannel(m_channels.front());
    // The request whose value goes out: one asked for during the transfer stays pending.
    uint32_t number = 0;
    if (lead && lead->GetArea() == area && lead->GetAccess() >= XA_READ_WRITE) {
        lead->GetWriteValue(m_buffer.data());
        if (lead->IsWritePending())
            number = lead->GetWriteRequest();
    } else {
        lead = nullptr;
    }
    Unlock();
    if (!lead)
        return false;
    int32_t failure = 0;
    bool ok = WriteValues(area, block, first, last - first + 1, &failure);
    Lock(kInfinite, "CDrovexWorker::WriteToSPS");
    if (ok)
        SetState(kStateRunning);
    if (m_channels.Contains(lead)) {
        // The streak of writes without room ends with one of them stored.
        if (ok && lead->IsWaitingForRoom())
            m_roomPacer.Succeeded();
        if (ok || failure != 0)
            lead->SetWaitingForRoom(failure == kWaitsForRoom);
        if (ok) {
            // What was written is the item's value at once.
            lead->SetErrorCode(0);
            lead->SetValue(m_buffer.data(), GetCycleTime());
            MarkRead(lead);
        } else if (failure == kWaitsForRoom) {
            // The file holds the old value: the item shows that its write is not stored (never
            // the old value as good) until it lands.
            lead->SetErrorCode(xtarvo::kGeneralWriteError);
            MarkRead(lead);
        }
        if (number != 0 && (ok || failure < 0)) {
            lead->EndWrite(ok ? xtarvo::Outcome::Landed() : xtarvo::Outcome::Refused(failure),
                           number);
        } else if (number != 0) {
            // Tried again once the file is open again or there is room, behind the writes
            // waiting now.
            lead->RequeueWrite();
        }
    }
    Unlock();
    return ok;
}

}  // namespace drovex
