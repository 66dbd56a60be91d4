#pragma once
// CDrovexWorker: one worker per connection text of TarvoDrovex. It owns the shared data file
// and, on its thread, repeats one step after another: open the file, read one area, write one
// item, pause. The file is binary (a header, 1024 numbers of 8 bytes, 65 text records of 129
// bytes) or text (lines of one length, each holding one number at a fixed place; read only).
// Every access to a number or record is bracketed by a lock of exactly its bytes; a lock that
// another opener holds is retried ten times, 5 ms apart. A write that cannot land (its bytes
// held that long, or no place for it in the file's layout) is answered failed, so the writes
// behind it go out; after a file error it waits for the file to be opened again.
//
// Other programs replace the file (a new one renamed over it, or it removed and made anew) or
// overwrite it: every job first makes sure that the path still names the open file (else it
// opens the file at the path in its place) and that a binary file still has its header. Until
// the file at the path is open and fits, its items are bad and writes wait; a write is done
// only once it is in the file at the path. An item whose bytes or line the file does not hold
// whole reads bad, never a number.
//
// Connection text: path[,pause ms[,start[,width]]]; a third field selects the text layout.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driverkit/DeviceSettings.h"
#include "driverkit/XListWorker.h"
#include "platform/os/SharedFile.h"
#include "platform/serial/OpenPacer.h"

namespace drovex {

class CSpsChannel;

// A device's settings: the data file, the pause after each step and, for a text file, where
// its numbers stand in a line. A file is opened once per layout: devices that name one file must
// read it in the same layout, and share a worker when their pauses agree too.
struct DrovexSettings : driverkit::CDeviceSettings {
    std::string path;
    int32_t pause = 10;     // kept within 5 to 20000 ms
    bool textMode = false;  // a third field: a text file of lines
    int32_t start = 0;
    int32_t width = 0;

    std::string WorkerKey() const override;
    driverkit::PortClaim Claim() const override;
};
// The class's reader: the settings of a text, or null with why not.
std::shared_ptr<const DrovexSettings> ReadDrovexText(const std::string& text, std::string& problem);

class CDrovexWorker : public driverkit::CXListWorker {
    QUORVIX_DECLARE_CLASS(CDrovexWorker)
public:
    // The binary layout.
    static constexpr std::size_t kHeaderBytes = 129;
    static constexpr std::size_t kNumbersAt = 128;
    static constexpr std::size_t kNumberSlots = 1024;
    static constexpr std::size_t kTextsAt = 8320;
    static constexpr std::size_t kTextRecords = 65;
    static constexpr std::size_t kRecordBytes = 129;
    static constexpr std::size_t kNewFileBytes = 16714;
    // The most lines a text file gives numbers for, and the transfer buffer.
    static constexpr std::size_t kMaxLines = 5000;
    static constexpr std::size_t kBufferBytes = 80000;
    static constexpr std::size_t kClearedBytes = 40000;
    static constexpr int kTries = 10;
    static constexpr uint32_t kRetryPause = 5;
    static constexpr uint32_t kReopenPause = 5000;
    static constexpr int32_t kDefaultPause = 10;
    static constexpr int32_t kMinPause = 5;
    static constexpr int32_t kMaxPause = 20000;
    // The write errors of an item: "Selected datatype not supported." for a number or record
    // of a text file (or a line), "Connected device is busy." for bytes another opener held
    // through all the tries, "A general write error has occured." for a write the file ended.
    static constexpr int32_t kNotInLayout = -33;
    static constexpr int32_t kHeldByOther = -7;
    // Not a write error: the disk has no room to store the write now. It is tried again behind
    // the others until it lands; its item reads the general write error meanwhile.
    static constexpr int32_t kWaitsForRoom = 1;

    CDrovexWorker();
    ~CDrovexWorker() override;

    // Takes the device's settings; unless only checking, opens or creates the file (the error
    // state tells whether it worked). False only without settings.
    bool Open(const std::string& connection, bool checkOnly) override;
    // Why the text does not read as "path[,pause[,start[,width]]]", each field without its
    // blanks, empty when it does (a pause outside 5 to 20000 ms is kept within them).
    static std::string ConnectionProblem(const std::string& connection);
    bool IsReady() const override;
    bool Disconnect() override;
    int32_t GetLastError() const override { return m_error.load(); }
    void DoYourWork() override;
    // Serves its own items only.
    bool AddChannel(driverkit::CXChannel* channel) override;

    // With a header: whether its eleven words are the layout's; without, fills the worker's
    // own header buffer with them.
    bool CheckHeader(const uint8_t* header);
    // One locked transfer between the file and the transfer buffer (block and count unused).
    // HasValue tells which of the values it read the file holds whole: number slots, the
    // record (at 0) or lines.
    bool ReadValues(int32_t area, int32_t block, int32_t index, int32_t count);
    bool HasValue(std::size_t i) const { return i < m_inFile.size() && m_inFile[i] != 0; }
    // A failed write gives in *failure the item's write error, kWaitsForRoom, or 0 when it is
    // to be tried again (the file not open, or a file error: the error state tells).
    bool WriteValues(int32_t area, int32_t block, int32_t index, int32_t count,
                     int32_t* failure = nullptr);
    void SleepBetweenJobs();

    // The jobs of one step.
    void DoRead() override;
    void DoWrite() override;
    bool ReadFromSPS(int32_t area, int32_t block, int32_t first, int32_t last);
    bool WriteToSPS(int32_t area, int32_t block, int32_t first, int32_t last, bool readFirst);

    uint8_t* GetBuffer() { return m_buffer.data(); }
    const std::string& GetPath() const { return m_path; }
    bool IsTextMode() const { return m_textMode; }
    int32_t GetStart() const { return m_start; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetPause() const { return m_pause; }
    std::size_t GetLineLength() const { return m_lineLength; }
    void SetErrorState(int32_t code) { m_error.store(code); }

protected:
    // The sleeps of the worker; tests replace them.
    virtual void Pause(uint32_t ms);

private:
    enum class Try { Done, Retry, Fail, NoRoom, Error };
    Try Outcome(platform::SharedFile::Cause cause);
    // Opens the file at the path; a missing one is created only when `mayCreate`.
    bool OpenFile(bool mayCreate);
    // Makes the open file, when still empty, a new data file; one the disk has no room for is
    // left empty.
    bool FillNewFile();
    // Before a job: whether the open file is still the data file at the path, of its layout.
    // A file put in its place is opened at once.
    bool CheckFile();
    // The file is no data file now: closed, items bad, opened again after the pause.
    void LoseFile(const char* why);
    // A file error in a job: the items of its area bad, opened again after the pause.
    void FileError();
    Try ReadTry(int32_t area, int32_t index);
    Try WriteTry(int32_t area, int32_t index);
    // The numbers of the text file's lines into the buffer.
    Try ReadLines();
    void MarkRead(CSpsChannel* channel);
    // With an error state, every item carries it and its read is answered.
    void MarkAllFailed();

    platform::SharedFile m_file;  // the worker's thread
    uint8_t m_header[kHeaderBytes] = {};
    std::string m_path;
    bool m_textMode = false;
    std::size_t m_lineLength = 0;
    int32_t m_start = 0;
    int32_t m_width = 0;
    int32_t m_pause = kDefaultPause;
    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_inFile;  // per value of the buffer: 1 when the file holds it whole
    std::atomic<int32_t> m_error{0};
    // Logs the first failure of a streak of failed opens, lost files and file errors; a job
    // done ends the streak.
    platform::OpenPacer m_pacer;
    // Logs the first write of a streak that the disk had no room for; one of them stored ends
    // it.
    platform::OpenPacer m_roomPacer;
};

}  // namespace drovex
