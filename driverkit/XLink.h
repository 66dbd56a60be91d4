#pragma once
// CXLink: the server-side object behind one client object of a communication server; it
// carries the IXTarvo methods that every server class shares. A link holds its own item list
// and, once started, the worker that serves its connection, found or created through the
// collector of its class. Links with one worker key share the worker; links that add equal
// addresses share the channel.
//
// Handles are the channels' 32-bit ids; the link answers only handles in its own lists.
// Locks, in this order: the link's own lists, the worker's channel map, the worker lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/XObject.h"
#include "driverkit/XChannel.h"
#include "xtarvo/RecordSink.h"
#include "xtarvo/XTarvo.h"

namespace xbase {
class CTexte;
}

namespace driverkit {

// The framework implements the contract and speaks its names.
using namespace xtarvo;

class CXCollector;
class CXWorker;

class CXLink : public xbase::CXObject,
               public platform::UnknownImpl<IXTarvo, IID_IXTarvo>,
               public XRecordSource {
public:
    CXLink();
    ~CXLink() override;

    using IXTarvo::ConfigConnection;
    using IXTarvo::Open;

    // The object core's query for the text catalogue: the link's own.
    xbase::CTexte* GetTexts() const override;
    intptr_t Reserved(intptr_t) override;

    // Framework operations; the server classes override them where they offer the feature.
    virtual int GetVariantCode();
    virtual std::string GetTypeNameText();
    // The class's reading of an item address: a channel, whose ParseProblem() names the rule
    // the text breaks when it is refused; null where the class cannot read addresses yet.
    virtual std::unique_ptr<CXChannel> ParseChannel(const std::string& address);
    // A new channel for an item address, or null when the address is refused.
    CXChannel* CreateChannel(const std::string& address);
    // Which rule a refused address breaks, for the engineer; empty when the address is taken.
    // Asked with <request><AddressRefusal Address="..."/></request>, answered
    // <result><AddressRefusal Reason="..."/></result>.
    std::string AddressProblem(const std::string& address);
    virtual void FormatItemText(std::string& text);
    virtual void LoadSpecialItems(std::string& text);
    virtual int IsSimulationSupported();
    virtual int IsSimulationActive();
    virtual int ToggleSimulation(std::string& connection);
    virtual int IsEditChannelSupported();
    virtual int IsSelectLanguageSupported();
    virtual int ConfigConnection(std::string& connection);
    virtual int ReservedOne(intptr_t);
    virtual int StopRunning();
    virtual int ShowObserver();
    // The channel the item uses (shared with the worker's equal one), or null.
    virtual CXChannel* AddChannel(const std::string& address);
    // Attaches the link to the collector's worker for the key (the connection when empty).
    virtual bool Open(CXCollector* collector, const std::string& connection,
                      const std::string& key);
    // Releases every item and the worker; empties the lists. Returns 0.
    virtual int Close();
    // Gives back one use of the item with this handle, as Close does for all of them: a
    // channel whose last use goes leaves the worker. False for a handle the link does not hold.
    bool ReleaseItem(int32_t handle);
    virtual bool IsOpen();

    // The text command channel: a text beginning "<?" comes here first. False when it is no
    // command document (it is then checked as an item address); else *result is the answer.
    virtual bool ProcessXmlCommand(BSTR* text, VARIANT_BOOL* ok, HRESULT* result);

    // IXTarvo methods that every class shares. GetTypeName answers GetTypeNameText.
    HRESULT Request(BSTR* text, XItemInfo* info, VARIANT_BOOL* ok) override;
    HRESULT AddItem(BSTR address, XItemRef* ref) override;
    HRESULT NormalizeItemText(BSTR* text, VARIANT_BOOL* ok) override;
    HRESULT GetSpecialItems(BSTR* list) override;
    HRESULT GetState(std::int32_t* state) override;
    HRESULT Stop() override;
    HRESULT QueryRead(std::int32_t count, const XReadRequest* requests,
                      std::int32_t** errors) override;
    // Read and WriteReady hand out what is ready, as does HandOut for the stub of a call from
    // another process: one rule for all three; a class adds its own step in BeforeHandOut.
    HRESULT Read(std::int32_t* count, XItemValue** values) final;
    HRESULT Write(std::int32_t count, const XWriteRequest* requests,
                  std::int32_t** errors) override;
    HRESULT WriteReady(std::int32_t* count, XItemValue** results) final;
    HRESULT Reserved(std::int32_t value) override;
    HRESULT GetTypeName(BSTR* name) override;
    // What Read or WriteReady would hand out, record by record (for the stub of a call from
    // another process).
    HRESULT HandOut(bool reads, XRecordSink& sink) override;

    CXWorker* GetWorker();
    CXCollector* GetCollector();
    const std::string& GetConnection() const { return m_connection; }
    void SetConnection(const std::string& connection) { m_connection = connection; }
    const std::string& GetWorkerKey() const { return m_workerKey; }
    void SetWorkerKey(const std::string& key) { m_workerKey = key; }
    const std::string& GetPassword() const { return m_password; }
    void SetPassword(const std::string& password) { m_password = password; }
    // Why Open refused the connection text, empty when it took it. The client asks with the
    // document <request><ConnectionRefusal/></request>; the answer is
    // <result><ConnectionRefusal Reason="..."/></result>.
    void SetConnectionRefusal(const std::string& why) { m_connectionRefusal = why; }
    const std::string& GetConnectionRefusal() const { return m_connectionRefusal; }

    // Old Windows handed out at most two array values per Read or WriteReady call; off here.
    // Tests switch the limit on.
    static void SetArrayLimitForTest(bool on);

    // "COMn" in the first field: n - 1; -1 when the field names no port.
    static int GetComPortIndex(const std::string& text);

protected:
    // Whether the text is the client's question why a connection text or an address was
    // refused, which the framework's Request answers; for classes with a Request of their own.
    static bool IsRefusalQuestion(const std::string& text);
    // What ParseChannel answers for a channel its class's parser read, `taken` the parser's
    // answer: a refused channel always names why, so that it is never taken.
    static std::unique_ptr<CXChannel> Parsed(std::unique_ptr<CXChannel> channel, bool taken);
    // The worker, for overrides that run with the link's lists locked (CreateChannel, called by
    // AddItem); null before the start.
    CXWorker* WorkerInLock() const { return m_worker; }
    // Where a class differs: Read and WriteReady wait at most this long for the worker (then
    // answer no items); QueryRead treats every request as an ordinary one, the at-once flag
    // ignored.
    void SetReadyLockWait(uint32_t ms) { m_readyLockWait = ms; }
    // A class's step before the reads (`reads`) or the write results are handed out, outside
    // the link's locks; none here.
    virtual void BeforeHandOut(bool reads);
    void SetIgnoreReadFlag(bool on) { m_ignoreReadFlag = on; }

private:
    struct Entry {
        CXChannel* channel;
        uint32_t number;  // pending request, 0 none
    };
    using List = std::unordered_map<int32_t, Entry>;

    HRESULT CollectBlock(std::int32_t* count, XItemValue** values, bool reads);
    // The items whose requested read (`reads`) or write has completed since it was asked, in
    // the items' order, each once: `begin(n)` hears how many (false: no memory, they stay
    // due; 0: the worker was busy, none are looked at), then each record is filled where
    // `each(i)` says and `placed(i)` hears it is done. Write-only items leave the read list
    // with their first value.
    template <class Begin, class Each, class Placed>
    HRESULT CollectReady(bool reads, Begin begin, Each each, Placed placed);
    // A ConnectionRefusal or AddressRefusal request document in `text`: true with the answer
    // in its place.
    bool AnswerRefusal(std::string& text);
    // The request loop of QueryRead and Write: hands out the errors block, then `take` gives
    // the error code of each request whose handle is on `list`; the others get -1.
    template <typename Job, typename Take>
    HRESULT ForEachListed(std::int32_t count, const Job* requests, std::int32_t** errors,
                          List& list, const char* caller, Take take);

    std::mutex m_mutex;  // the lists, collector and worker
    CXCollector* m_collector = nullptr;
    CXWorker* m_worker = nullptr;
    CXChannelArray m_items;
    List m_readList;
    List m_writeList;
    // The worker's count of answered reads and writes when this link last handed out all that
    // was done; kNotSeen makes the next call walk the items.
    static constexpr uint64_t kNotSeen = ~uint64_t{0};
    uint64_t m_seenCompletions[2] = {kNotSeen, kNotSeen};
    // The end of the worker's answer log when this link last handed out every answered read
    // (kNotSeen: walk the items), and each item's place among the items' first uses: a pass
    // looks only at the items answered since and hands them out in the items' order.
    uint64_t m_seenAnswers = kNotSeen;
    // CollectReady's lists, kept for the next call (under m_mutex).
    std::vector<std::pair<List::iterator, uint32_t>> m_ready;
    std::vector<std::pair<uint64_t, List::iterator>> m_due;
    std::unordered_map<const CXChannel*, uint64_t> m_firstUse;
    uint64_t m_nextUse = 0;
    uint32_t m_readyLockWait = 0xFFFFFFFFu;
    bool m_ignoreReadFlag = false;
    std::string m_connection;
    std::string m_workerKey;
    std::string m_password;
    std::string m_connectionRefusal;
    std::unique_ptr<xbase::CTexte> m_texts;
};

}  // namespace driverkit
