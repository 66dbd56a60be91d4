/*
 * Drives one PCD channel through functions bound at run time. The constructor binds the library,
 * Open connects with the device's parsed settings, and ReadBlock and WriteBlock convert between
 * images and the library's buffers. Result keeps the outcome of a connect or data call,
 * UpdateState turns repeated failures into error states, and SleepBetweenJobs reacts to some of
 * those by closing the channel and marking the worker unconnected. Library calls need a bound
 * library, and data calls need the channel handle from Open.
 */
#include "drivers/saia/SCOMMWorker.h"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "drivers/saia/Media.h"
#include "platform/os/SharedLibrary.h"
#include "platform/os/TextFile.h"
#include "platform/registry/Registry.h"

namespace saia {

QUORVIX_IMPLEMENT_SERIAL(CSCOMMWorker, CSpsWorker, 1)

namespace {

// What the library's 16-bit addresses and counts reach.
constexpr int64_t kAddressSpace = 65536;

// Only lengthens, so values already held for other addresses stay. It has to run before
// image.data() is taken, since a resize may move the storage.
void Grow(Image& image, size_t size) {
    if (image.size() < size)
        image.resize(size);
}

}  // namespace

// A failed bind does not stop construction: the reason stays in m_libraryError, and Open and
// UpdateState test IsBound later.
CSCOMMWorker::CSCOMMWorker() {
    SetSpans(128, 32, 0x7FFF);
    LoadSCommLibrary();
}

CSCOMMWorker::~CSCOMMWorker() {
    UnloadSCommLibrary();
}

// On a worker that is already bound the lookup is skipped and only init runs again.
bool CSCOMMWorker::LoadSCommLibrary() {
    if (!IsBound()) {
        std::string why;
        const std::optional<std::string> found =
            platform::LibraryFromSetting(platform::settings::kSCommLibrary, kDefaultLibrary, &why);
        void* library = found ? platform::LoadSharedLibrary(*found, &why) : nullptr;
        if (!library) {
            m_libraryError = why;
            return false;
        }
        // Every name is looked up; the entries are taken only when all sixteen are there, so a
        // library that lacks one is never called.
        Functions fn;
        std::string missing;
        // Casts each address to the type of its slot and collects absent names, so one message
        // lists them all, separated by commas. rdDB, wrDB and unloadDrv are required too, although
        // no method here calls them.
        auto find = [&](auto& slot, const char* name) {
            void* address = platform::FindSymbol(library, name);
            if (!address)
                missing += (missing.empty() ? "" : ", ") + std::string(name);
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
        };
        find(fn.connect, "PcdConnectChannel");
        find(fn.disconnect, "PcdDisconnectChannel");
        find(fn.init, "PcdInitInterface");
        find(fn.rdRTC, "PcdRdRTC");
        find(fn.wrRTC, "PcdWrRTC");
        find(fn.rdIOF, "PcdRdIOF");
        find(fn.wrOF, "PcdWrOF");
        find(fn.rdText, "PcdRdText");
        find(fn.wrText, "PcdWrText");
        find(fn.rdDB, "PcdRdDB");
        find(fn.wrDB, "PcdWrDB");
        find(fn.rdDBItem, "PcdRdDBItem");
        find(fn.wrDBItem, "PcdWrDBItem");
        find(fn.rdBlockSize, "PcdRdBlockSize");
        find(fn.unloadDrv, "PcdComUnloadDrv");
        find(fn.exit, "PcdExitInterface");
        if (!missing.empty()) {
            m_libraryError = *found + " lacks " + missing;
            // The entries found so far are still in the local fn and m_fn.exit is null, so this
            // does not call into the incomplete library.
            UnloadSCommLibrary();
            return false;
        }
        m_fn = fn;
        m_libraryError.clear();
    }
    m_fn.init();
    return true;
}

bool CSCOMMWorker::UnloadSCommLibrary() {
    // The platform's loader keeps a library loaded for the process: unbinding ends this
    // worker's use of it.
    if (m_fn.exit)
        m_fn.exit();
    m_fn = Functions{};
    return true;
}

// The text argument is not read; the values come from the settings object, parsed beforehand. The
// connection counts as good without a connect when only parsing is asked for or the PCD is
// simulated.
bool CSCOMMWorker::Open(const std::string&, bool parseOnly) {
    m_errorCount.store(0, std::memory_order_relaxed);
    m_channel = 0;
    const SaiaSettings* settings = SettingsAs<SaiaSettings>();
    if (!settings)
        return false;
    m_record = settings->record;
    const bool simulation = settings->simulation;
    // The parse can yield a pause of 0, for example from "0" or "65536", and this raises it to 1.
    m_pause.store(std::max(settings->pause, kMinPause));
    SetOnline(!simulation);
    // A simulated PCD needs no channel and no library.
    if (parseOnly || simulation)
        return true;
    if (!IsBound())
        return false;

    LockFor("CSCOMMWorker::Open:A", kInfinite);
    m_connecting.store(true);
    // The lock is released before the connect, and m_connecting alone marks the call as running.
    Unlock();
    // The connect may take long: data calls keep the lock meanwhile.
    const int32_t result = m_fn.connect(&m_channel, &m_record, scomm::kConnectMode, MainWindow());
    LockFor("CSCOMMWorker::Open:b", kInfinite);
    m_connecting.store(false);
    Unlock();

    Result(result);
    SetConnected(result == 0);
    return result == 0;
}

// Waits out a running connect, which works on m_channel and m_record, before the base class
// releases. Called on the connecting thread itself, it would wait forever.
int CSCOMMWorker::Release() {
    while (m_connecting.load())
        std::this_thread::yield();
    return CSpsWorker::Release();
}

bool CSCOMMWorker::Disconnect() {
    if (m_fn.disconnect)
        m_fn.disconnect(m_channel, 0, MainWindow());
    return true;
}

// Zero is the library's success. A failure is only stored here; UpdateState does the counting.
bool CSCOMMWorker::Result(int32_t result) {
    SetLastDeviceResult(result);
    if (result != 0)
        return false;
    // One success ends a run of failed calls, also when no UpdateState follows it.
    m_errorCount.store(0, std::memory_order_relaxed);
    SetErrorState(0);
    return true;
}

void CSCOMMWorker::UpdateState() {
    if (IsOnline() && !IsBound()) {
        // Without the library the channel never opens: the items say so at once.
        SetConnectionState(kStateError);
        SetErrorState(kErrorConnection);
        return;
    }
    const int32_t r = GetLastDeviceResult();
    if (r != 0) {
        // fetch_add returns the old count, so with a limit of 3 the first and second failures give
        // 1 and 2 and return, and the third goes on to set a state. Later failures set it again
        // until a success resets the count.
        if (m_errorCount.fetch_add(1, std::memory_order_relaxed) + 1 < kErrorsBeforeState)
            return;
    } else {
        m_errorCount.store(0, std::memory_order_relaxed);
        SetErrorState(0);
        return;
    }
    if (r == scomm::kResultLineLost || r == scomm::kResultNoAnswer) {
        SetConnectionState(kStateError);
        SetErrorState(kErrorConnection);
    } else if (r == scomm::kResultRefused) {
        // A refusal gets its own state, which SleepBetweenJobs does not answer with a reconnect.
        // Other errors leave the connection state alone but do lead to one.
        SetConnectionState(kStateError);
        SetErrorState(kErrorRefused);
    } else {
        SetErrorState(kErrorOther);
    }
}

// False means the request is known not to be waiting on an answer: it succeeded, was refused, or
// did not go out. ReadBlock and WriteBlock set 0 first, so a block they reject themselves falls
// here too.
bool CSCOMMWorker::WasUnanswered() const {
    switch (GetLastDeviceResult()) {
        case 0:
        case scomm::kResultNotOpen:
        case scomm::kResultOutside:
        case scomm::kResultRefused:
            return false;
        default:
            // Silence, or a result that does not say whether the request went out.
            return true;
    }
}

bool CSCOMMWorker::WasRefused() const {
    return GetLastDeviceResult() == scomm::kResultRefused;
}

bool CSCOMMWorker::WasLineLost() const {
    return GetLastDeviceResult() == scomm::kResultLineLost;
}

int32_t CSCOMMWorker::CheckBlock(int32_t medium, int32_t block, int32_t first, int32_t count) {
    // Texts are moved whole, so first plays no part and only the number and the length are
    // checked.
    if (medium == kTexts)
        return block >= 0 && block < kAddressSpace && count < kAddressSpace ? 0 : kErrorNoSuchData;
    if (medium == kDataBlocks && (block < 0 || block >= kAddressSpace))
        return kErrorNoSuchData;
    if (medium < kRegisters || medium > kDataBlocks)
        return 0;
    // The sum is taken in 64 bits so that it cannot overflow. Address 65535 with count 1 reaches
    // exactly 65536 and passes, and count 2 does not. A count of 65536 is refused even from
    // address 0, because it would become 0 in 16 bits.
    if (first < 0 || count >= kAddressSpace || int64_t{first} + count > kAddressSpace)
        return kErrorNoSuchData;
    return 0;
}

bool CSCOMMWorker::ReadBlock(int32_t medium, int32_t block, int32_t first, int32_t count,
                             Image& image) {
    // Clears the previous result, so a block rejected before any library call is not counted as a
    // device failure.
    SetLastDeviceResult(0);
    if (count <= 0 || CheckBlock(medium, block, first, count) != 0)
        return false;
    const auto address = static_cast<uint16_t>(first);
    const auto n = static_cast<uint16_t>(count);
    switch (medium) {
        case kRegisters:
        case kTimers:
        case kCounters:
            if (!m_fn.rdRTC)
                return false;
            // An element's index in the image is its PCD address, and the library writes straight
            // into that place.
            Grow(image, static_cast<size_t>(first) + n);
            return Result(
                m_fn.rdRTC(m_channel, MediumLetter(medium), address, n, image.data() + first));
        case kInputs:
        case kOutputs:
        case kFlags: {
            if (!m_fn.rdIOF)
                return false;
            // The library delivers one character per element here, so they go through a buffer,
            // and a failed read leaves the image untouched.
            std::vector<char> chars(static_cast<size_t>(n) + 1, 0);
            if (!Result(m_fn.rdIOF(m_channel, MediumLetter(medium), address, n, chars.data())))
                return false;
            Grow(image, static_cast<size_t>(first) + n);
            for (uint16_t i = 0; i < n; ++i)
                image[static_cast<size_t>(first) + i] = chars[i] == '1' ? 1 : 0;
            return true;
        }
        case kTexts:
            return ReadText(block, image);
        case kDataBlocks: {
            if (!m_fn.rdDBItem)
                return false;
            Grow(image, static_cast<size_t>(first) + n);
            // Goes in as the number asked for and comes back as the number delivered. If a
            // whole-block read delivers 100, the image shrinks to 100; a partial read never
            // shrinks it.
            uint32_t items = n;
            if (!Result(m_fn.rdDBItem(m_channel, static_cast<uint16_t>(block), address, &items,
                                      image.data() + first)))
                return false;
            // A read of the whole block is as long as the block the library returns.
            if (first == 0 && n == kDataBlockItems && items < n)
                image.resize(items);
            return true;
        }
        // A medium not handled above counts as done, with the image unchanged.
        default:
            return true;
    }
}

bool CSCOMMWorker::ReadText(int32_t number, Image& image) {
    if (!m_fn.rdBlockSize || !m_fn.rdText)
        return false;
    const auto text = static_cast<uint16_t>(number);
    uint32_t size = 0;
    if (!Result(m_fn.rdBlockSize(m_channel, 'E', text, 1, &size)))
        return false;
    size = std::min(size, kMaxTextSize);
    std::vector<char> chars(static_cast<size_t>(size) + 1, 0);
    // The length passed in includes room for the closing 0. For a size of 5 it is 6, and should 6
    // come back, the minimum below still takes only 5 characters.
    uint32_t length = size + 1;
    if (size > 0 && !Result(m_fn.rdText(m_channel, text, &length, chars.data())))
        return false;
    // The characters end with a 0: all texts share one image, and a shorter text must not
    // show the tail of a longer one.
    const size_t delivered = size == 0 ? 0 : std::min<size_t>(length, size);
    Grow(image, delivered + 1);
    // Going through unsigned char keeps characters above 127 positive, 228 for byte 0xE4, where
    // char is signed.
    for (size_t i = 0; i < delivered; ++i)
        image[i] = static_cast<unsigned char>(chars[i]);
    image[delivered] = 0;
    return true;
}

bool CSCOMMWorker::WriteBlock(int32_t medium, int32_t block, int32_t first, int32_t count,
                              Image& image) {
    SetLastDeviceResult(0);
    if (count <= 0 || CheckBlock(medium, block, first, count) != 0)
        return false;
    const auto address = static_cast<uint16_t>(first);
    const auto n = static_cast<uint16_t>(count);
    switch (medium) {
        case kRegisters:
        case kTimers:
        case kCounters:
            if (!m_fn.wrRTC)
                return false;
            // An image shorter than the block is lengthened first, so that the library reads
            // within its storage.
            Grow(image, static_cast<size_t>(first) + n);
            return Result(
                m_fn.wrRTC(m_channel, MediumLetter(medium), address, n, image.data() + first));
        case kInputs:
            // Inputs are the PCD's: a write changes nothing and counts as done.
            return true;
        case kOutputs:
        case kFlags: {
            if (!m_fn.wrOF)
                return false;
            Grow(image, static_cast<size_t>(first) + n);
            std::vector<char> chars(static_cast<size_t>(n) + 1, 0);
            for (uint16_t i = 0; i < n; ++i)
                chars[i] = image[static_cast<size_t>(first) + i] != 0 ? '1' : '0';
            return Result(m_fn.wrOF(m_channel, MediumLetter(medium), address, n, chars.data()));
        }
        case kTexts: {
            if (!m_fn.wrText)
                return false;
            // A text is taken from the start of the image, not from first. All n characters are
            // sent, including those after a 0, and only the low byte of each element counts: 321
            // goes out as 65.
            Grow(image, n);
            std::vector<char> chars(static_cast<size_t>(n) + 1, 0);
            for (uint16_t i = 0; i < n; ++i)
                chars[i] = static_cast<char>(image[i] & 0xFF);
            return Result(m_fn.wrText(m_channel, static_cast<uint16_t>(block), n, chars.data()));
        }
        case kDataBlocks:
            if (!m_fn.wrDBItem)
                return false;
            Grow(image, static_cast<size_t>(first) + n);
            return Result(m_fn.wrDBItem(m_channel, static_cast<uint16_t>(block), address, n,
                                        image.data() + first));
        default:
            return true;
    }
}

// Gives the verdict that ReadBlock and WriteBlock act on. They also turn down a count of 0 or
// less, which this does not report.
int32_t CSCOMMWorker::RefuseBlock(int32_t medium, int32_t block, int32_t first,
                                  int32_t count) const {
    return CheckBlock(medium, block, first, count);
}

bool CSCOMMWorker::ReadPlcStatus(uint16_t&) {
    // The S-Comm channel offers no PLC status.
    return true;
}

void CSCOMMWorker::SleepBetweenJobs() {
    // Only a lost connection or an unclassified error closes the channel; after a refusal it stays
    // open, since the PCD did answer.
    const int32_t state = GetErrorState();
    if (state == kErrorConnection || state == kErrorOther) {
        Pause(kReconnectPause);
        // The entry is null when the library never bound, a case UpdateState also reports as a
        // connection error. As with the connect, the library is called before the lock is taken.
        if (m_fn.disconnect)
            m_fn.disconnect(m_channel, 0, MainWindow());
        LockFor("CSCOMMWorker::SleepBetweenJobs", kInfinite);
        SetPhase(0);
        SetErrorState(0);
        SetConnected(false);
        Unlock();
    }
    // The normal pause follows in every case, also after the longer reconnect pause.
    Pause(GetPause());
}

}  // namespace saia
