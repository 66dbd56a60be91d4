#pragma once
// CDevice: one configured device of the workbook and the client of its communication server.
// It holds two objects of the server's class, both used through IXTarvo: a configuration
// object, made whenever the device's class or settings are set, which checks addresses and
// shows the server's settings dialog while the program is not running; and a run-time object,
// made when the run starts, which carries the item exchange of the read and write passes.
//
// Threads: the configuration calls (CreateClass, OnConfigConnection, QueryProperties) run on
// the window's thread; Start, Connect, Disconnect, Stop, AddItem and the passes on the cycle
// thread. Request is called from both. While the run starts, and while a workbook's addresses
// are checked, one of a few threads makes all of a device's calls in the waiting thread's
// stead. The two object pointers and the texts are guarded by the device's mutex, which is
// never held across a call to the server: a caller takes its own reference to the object
// first, so a re-creation on the cycle thread after a lost server cannot free an object under
// a call from the window's thread. The attached-item list belongs to the cycle thread; another
// thread only detaches items, between passes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"
#include "server/Identifier.h"

namespace xtarvo {
struct IXTarvo;
}

namespace xbase {
class CXParser;
}

namespace quorvix {

class CVar;

// The settings of the device's general page.
struct CDevicePageData {
    std::string title;       // the server class's type name
    std::string clsid;       // registry form with braces
    std::string computer;    // empty: this computer
    std::string connection;  // the server's connection text
    std::string password;
};

class CDevice : public CIdentifier {
    QUORVIX_DECLARE_CLASS(CDevice)
public:
    CDevice();
    ~CDevice() override;
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    std::string GetClassText() override;
    void SetDocument(xbase::IXDocument* document) override;

    // (Re)creates the configuration object of the class; false when the class id is no class
    // id or the object cannot be made (a message box says why).
    bool CreateClass(const std::string& clsid, const char* displayName);

    // Workbook attributes: "Name", "ExpandTree", "CLSID", "Device" (the registered title, only
    // when the class id is registered here) and "Connection" (when not empty).
    bool StoreXML(xbase::CXParserElement& element) override;
    // "Name" and "CLSID" are required. A device whose communication server cannot be created
    // here is kept as read (so a save writes it back) and marked as not installed.
    bool LoadXML(const xbase::CXParserElement& element) override;
    // The class of the device could not be created when the workbook was read.
    bool IsServerMissing() const { return m_serverMissing; }
    // Why the server refused the device's connection text (one that does not parse) when it
    // was last opened, as the items answer it; empty when it took the text. The device is
    // kept; it and its items fail with this reason, never run as simulation.
    std::string GetConnectionRefusal() const;
    // The server's own reason alone (empty when it gave none).
    std::string GetConnectionRefusalReason() const;
    // Which rule of its server an address breaks, as the server says it; empty when it does
    // not say.
    std::string AddressRefusal(const std::string& address);
    // Creates, opens and starts the run-time object and publishes the device. False when the
    // object cannot be made or its server refuses to start.
    bool Start() override;
    // Re-creates the run-time object after a lost server and registers the attached items
    // again. Null arguments keep the run-time texts.
    bool Connect(const char* connection = nullptr, const char* password = nullptr,
                 const char* computer = nullptr);
    bool Disconnect();
    bool Stop() override;

    // The address check and text command channel. `text` is replaced by the server's answer.
    bool Request(std::string& text, std::int32_t* access = nullptr, std::int32_t* type = nullptr);
    // Registers one item with the run-time object.
    bool AddItem(CVar& item, bool addToList);
    // Lets the server edit the page's connection text.
    bool OnConfigConnection();
    // The device property sheet, modally through the window's presenter; on OK the document is
    // marked modified and its views get hint 11. True exactly on OK; without a presenter (no
    // display) the sheet answers as Cancel.
    bool EditProperties(platform::Window* parent) override;
    bool QueryProperties();
    bool IsSelectLanguageSupported();

    // The title; device-bound and built-in items take the device's name as their device name.
    void SetTypeName(const std::string& title) override;
    // Copies another device's settings (not its password) and creates its class.
    void CopyFrom(const CDevice& other);
    // A new device that copies this one (the property sheet edits the copy).
    CDevice* Clone() const;
    // Schema 2: the object part, then the page data (schema 1: CLSID, title, connection,
    // computer; never the password). Loading creates the class.
    void Serialize(platform::CArchive& ar) override;

    // Once per cycle. The write pass hands client writes over oldest first, and only those
    // numbered below `before` (CVar::NextWriteNumber) and below a write of its own that waits
    // for the one in the server before it.
    bool ReadPass();
    bool WritePass(std::uint64_t before = UINT64_MAX);
    // The number of the oldest client write numbered below `before` that waits to be handed
    // over; none when none waits or no run-time object would take it.
    std::optional<std::uint64_t> OldestWaitingWrite(std::uint64_t before) const;
    // Devices with the same key are served by one server on one computer, which may give
    // their items one channel for one address.
    std::string GetServerKey() const;
    // The pacing of the passes (cycle thread). At rest a device's passes run only when
    // something is due: a read's answer can be there, a write waits for its answer, its items
    // changed, a wake (`woken`: a client's write or a new item) or, now and then, its state.
    // BeginCycle answers whether this cycle's read pass runs, and what it does: a pass due
    // only for the state fetches no answers unless it asks for a read, and a pass fetching
    // answers fetches the state only once it is half a poll old. WritePassDue then
    // answers whether its write pass runs. MsToDue: how long until the next pass is due.
    bool BeginCycle(bool woken);
    bool WritePassDue() const { return m_writePassDue; }
    std::uint32_t MsToDue() const;
    // An item's next lag (ms past its earliest time to its first look) once its answer was
    // found, from its lag, the first look it had and the device's Read before the one that
    // found it.
    static std::int64_t NextReadLag(std::int64_t lag, std::int64_t firstLook,
                                    std::int64_t lastRead);
    // The pacing's clock in ms: the real time, whatever source the ticks have.
    static std::int64_t PacingMs();

    // Page data (copies).
    CDevicePageData GetPage() const;
    void SetPage(const CDevicePageData& page);
    std::string GetTitle() const;
    std::string GetConnection() const;
    void SetConnection(const std::string& connection);
    // The connection text the run-time object was opened with (what the workbook stores).
    std::string GetRuntimeConnection() const;

    std::int32_t GetState() const { return m_state.load(); }
    std::int32_t GetLastState() const { return m_lastState.load(); }
    std::int32_t GetStatusValue() const { return m_statusValue.load(); }
    bool HasRuntimeObject() const;
    bool HasConfigObject() const;
    // The built-in status item: its name, and its address, a pure access suffix (read only,
    // never checked by a server).
    static constexpr const char* kStatusItemName = "STATUS";
    static constexpr const char* kStatusItemAddress = ",r";
    // The built-in "STATUS" item, first of the device's items.
    CVar* GetStatusItem() const { return m_statusItem; }
    // The items given to the run-time object, in the order they were added (a copy).
    std::vector<CVar*> GetAttachedItems() const;
    // Takes an item that leaves the workbook while the run is on out of the passes; waits for
    // a pass under way.
    void DetachItem(CVar& item);
    // Whether the class is the Vistrel client, by its title under the driver key.
    bool IsVistrelClient() const { return m_vistrelClient.load(); }
    // Takes at most four writes per write pass.
    bool HasVistrelWriteLimit() const { return m_vistrelWriteLimit.load(); }

private:
    platform::ComPtr<xtarvo::IXTarvo> RuntimeObject() const;
    platform::ComPtr<xtarvo::IXTarvo> ConfigObject() const;
    // Copies the page's connection, computer and password into the run-time texts.
    void TakeRuntimeTexts();
    // Creates an object of the class on the run-time computer; null when none can be made.
    platform::ComPtr<xtarvo::IXTarvo> CreateRuntimeObject();
    // Opens an object with the run-time texts; `slot` (when given) takes the object under the
    // same lock the texts are read under. The server's own call is made without the lock.
    platform::HRESULT OpenWithRuntimeTexts(const platform::ComPtr<xtarvo::IXTarvo>& object,
                                           platform::ComPtr<xtarvo::IXTarvo>* slot,
                                           platform::VARIANT_BOOL& ok);
    void RefreshVistrelClient(const std::string& clsid);
    // After an open: asks a server that refused the text why, and keeps the reason.
    void TakeConnectionRefusal(const platform::ComPtr<xtarvo::IXTarvo>& object, bool accepted);
    // The items a read pass asks for: not pending, due by their read mode, access and marks;
    // with `among`, only those of it. Notes when the pending ones can be answered.
    std::vector<CVar*> DueItems(const std::unordered_set<const CVar*>* among);
    // Asks the server for them with their delays; true when one was asked without delay or
    // the call failed (the next cycle passes the device again).
    bool AskForDue(xtarvo::IXTarvo& object, const std::vector<CVar*>& due);
    // The state handling of both passes.
    void TakeState(std::int32_t state);
    void PassStateToItems(std::int32_t state);
    void ShowBuiltInState(CVar& item, std::int32_t state);
    // Sends an XML document through Request and parses the answer into `reply`.
    bool RequestXml(const xbase::CXParser& document, xbase::CXParser& reply);
    // Every item of the device (the group part's item list), and the group part's start:
    // publishes the device and starts its items, which register themselves through AddItem.
    std::vector<CVar*> Items() const;
    bool StartGroup();

    mutable std::mutex m_mutex;  // guards the page, the run-time texts and the two objects
    CDevicePageData m_page;
    std::string m_runtimeConnection, m_runtimePassword, m_runtimeComputer;
    bool m_connectionRefused = false;
    std::string m_refusedConnection, m_connectionRefusal;
    platform::ComPtr<xtarvo::IXTarvo> m_config;
    platform::ComPtr<xtarvo::IXTarvo> m_runtime;

    // Not owned. Changed and walked on the cycle thread, under the lock so that an item can
    // be detached from another thread between passes.
    mutable std::recursive_mutex m_attachedMutex;
    std::vector<CVar*> m_attached;
    // What the passes look at instead of walking every attached item (under the same lock).
    // Each attached item has a number that keeps the list's order (m_attachedOrder runs beside
    // m_attached). Records reach their items through an index by handle. The write passes walk
    // only when a client's write was numbered since a walk found no write waiting or pending: a
    // write marks its item before it takes its number (CVar::TakeClientValue), never after.
    struct AttachedItem {
        std::uint64_t order;
        CVar* item;
    };
    void NoteAttached(CVar& item);
    // Takes the item out of the list and the passes' indexes; false when it was not in it.
    bool ForgetAttached(CVar& item);
    void ResetPassIndex();
    struct HandledItem {
        std::int32_t handle;
        AttachedItem attached;
    };
    // The attached items (not built-in) that hold the handle, in list order.
    std::pair<const HandledItem*, const HandledItem*> ItemsOfHandle(std::int32_t handle);
    std::vector<std::uint64_t> m_attachedOrder;
    std::uint64_t m_nextOrder = 0;
    std::vector<HandledItem> m_byHandle;  // by handle, then list order
    bool m_byHandleValid = false;
    std::optional<std::uint64_t> m_writeQuietAt;  // CVar::NextWriteNumber of that walk
    // A lost server whose re-creation failed is tried again now and then (cycle thread).
    bool m_serverLost = false;
    std::uint32_t m_lastConnectTick = 0;
    CVar* m_statusItem = nullptr;
    std::atomic<std::int32_t> m_state{1};
    std::atomic<std::int32_t> m_lastState{-1};
    std::atomic<std::int32_t> m_statusValue{0};
    std::atomic<std::int32_t> m_languageSupport{-1};
    std::atomic<bool> m_vistrelClient{false};
    std::atomic<bool> m_vistrelWriteLimit{false};
    bool m_serverMissing = false;
    // The pacing of the passes (cycle thread; m_passAgain from any).
    // Notes when a pending read's answer is first looked for (PacingMs).
    void ExpectReadAnswer(std::int64_t ms);
    // The first look for a read asked now with `delayMs` (the item's learnt lag included).
    static std::int64_t FirstLookMs(const CVar& item, std::int64_t asked, std::int32_t delayMs);
    // A pending read's answer was found: learns from the Read before how late its answers come.
    void LearnReadLag(CVar& item) const;
    // How long until a look for an answer is due; kStatePollMs and more when none is awaited.
    std::int64_t MsToLook(std::int64_t now) const;
    // What the next read pass does; a pass not begun by BeginCycle does all.
    struct PassPlan {
        bool state = true;    // fetches the state
        bool answers = true;  // fetches answers even when it asks for none
    };
    PassPlan m_plan;
    std::int64_t m_lastStateMs = 0;       // the last pass that fetched the state
    std::atomic<bool> m_passAgain{true};  // the next cycle passes the device at once
    bool m_writePassDue = true;
    bool m_writesWaiting = false;  // requested, or sent and not yet answered
    std::int64_t m_lastPassMs = 0;
    bool m_readsExpected = false;  // with m_nextAnswerMs, the earliest first look
    std::int64_t m_nextAnswerMs = 0;
    std::int64_t m_lastReadMs = 0;  // the Read before the one being taken
};

// The window's device property sheet: true when it closed with OK. The windowed program installs
// it (user-interface thread); the core never shows a window itself.
using DeviceSheetPresenter = std::function<bool(CDevice& device, platform::Window* parent)>;
void SetDeviceSheetPresenter(DeviceSheetPresenter presenter);

// The title of a server class under the driver key ("Tarvo\{CLSID}" in the classes hive);
// empty when the class is not listed there.
std::string DriverClassTitle(const std::string& clsid);
// String 370, the title of the Vistrel client class.
std::string VistrelClientTitle();

}  // namespace quorvix
