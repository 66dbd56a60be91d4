/*
 * Carries out the jobs of one worker over a single TCP connection to the Vistrel server. Open
 * connects with the settings, ReadItems sends the names and spreads the reply over the channels,
 * WriteItems sends name and value pairs, and SleepBetweenJobs sets the pace and clears the state
 * after a failure. Channel data is touched under the worker's lock, while sending and receiving
 * run outside it so that a slow server does not hold up other threads.
 */
#include "drivers/vistrel/VistrelWorker.h"

#include <thread>

#include "base/TextCodec.h"
#include "drivers/vistrel/SpsChannel.h"
#include "drivers/vistrel/myHostInfo.h"
#include "drivers/vistrel/mySocket.h"
#include "platform/text/NoCase.h"

namespace vistrel {

QUORVIX_IMPLEMENT_SERIAL(CVistrelWorker, CSpsWorker, 1)

CVistrelWorker::CVistrelWorker() = default;

CVistrelWorker::~CVistrelWorker() {
    // The framework closes a worker before deleting it; a prototype or a test's worker may
    // still hold a connection.
    m_socket.reset();
}

bool CVistrelWorker::Open(const std::string&, bool parseOnly) {
    const VistrelConnection* settings = SettingsAs<VistrelConnection>();
    if (!settings)
        return false;
    // The copy gives later requests their application and pause; with parseOnly the work ends
    // here, before any network access.
    m_settings = *settings;
    if (parseOnly)
        return true;
    // Reset separately because the assignment below would build the new socket while the old one
    // still existed.
    m_socket.reset();
    m_socket = std::make_unique<myTcpSocket>(static_cast<int>(m_settings.port));
    // Connects by the server name; the resolved address in the settings serves only the worker
    // key.
    if (!m_socket->connectToServer(m_settings.server, myHostInfo::kEither)) {
        SetConnectionState(kStateError);
        SetLastError(kErrorConnection);
        m_socket.reset();
        SetConnected(false);
        return false;
    }
    m_socket->setReceiveTimeout(kReceiveTimeoutMs);
    SetConnected(true);
    return true;
}

bool CVistrelWorker::Disconnect() {
    if (m_socket) {
        m_socket->sendMessage(std::string(kCloseBody));
        // Gives the server a moment to take the close before the socket goes.
        for (int i = 0; i < 100; ++i) {
            std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_socket.reset();
    }
    SetConnected(false);
    return true;
}

size_t CVistrelWorker::ReadRequestOverhead() const {
    // Measures a request without names: 32 bytes with no application, 36 with "APP". The socket's
    // own header is not included.
    return ReadRequestBody(m_settings.application, {}).size();
}

bool CVistrelWorker::ReadItems(JobList& job) {
    std::vector<std::string> names;
    // The names are copied out under the lock, so the exchange below no longer needs the channels.
    Lock(kInfinite, "CVistrelWorker::ReadItems");
    names.reserve(job.size());
    for (const JobEntry& e : job) {
        std::string wire;
        Utf8ToWindows1252(e.channel->GetName(), wire);
        names.push_back(std::move(wire));
    }
    Unlock();
    if (!m_socket) {
        SetLastError(kErrorConnection);
        return false;
    }
    std::string body = ReadRequestBody(m_settings.application, names);
    int sent = m_socket->sendMessage(body);
    // The count returned by the socket includes its header, so anything else means the message did
    // not go out whole.
    if (sent != static_cast<int>(body.size() + myTcpSocket::kHeaderSize)) {
        SetLastError(kErrorConnection);
        return false;
    }
    std::string reply;
    if (m_socket->receiveMessage(reply) < 1) {
        SetLastError(kErrorConnection);
        return false;
    }
    // Values are matched by name, not by position in the request. An item missing from the reply
    // keeps its previous text and error code.
    for (NameValue& pair : ParseReply(reply)) {
        std::string name = xbase::Windows1252ToUtf8(pair.first);
        bool unknown = platform::text::EqualsNoCase(pair.second, kUnknownValue);
        std::string value = unknown ? std::string() : xbase::Windows1252ToUtf8(pair.second);
        // Taken anew for each pair, so other threads get a turn in between; lookup and update
        // share one hold because the list found must not change meanwhile.
        Lock(kInfinite, "CVistrelWorker::ReadItems");
        if (const auto* items = FindByName(name)) {
            for (CSpsChannel* item : *items) {
                if (unknown) {
                    item->SetErrorCode(kErrorUnknownName);
                } else {
                    item->SetErrorCode(0);
                    item->SetReadText(value, GetCycleTime());
                }
            }
        }
        Unlock();
    }
    return true;
}

bool CVistrelWorker::WriteItems(JobList& job) {
    std::vector<NameValue> pairs;
    Lock(kInfinite, "CVistrelWorker::WriteItems");
    // One time stamp serves the whole job, both as write time and as the time of the texts stored
    // after sending.
    xbase::CXDateTime now = GetCycleTime();
    pairs.reserve(job.size());
    for (JobEntry& e : job) {
        e.channel->SetWriteTime(now);
        NameValue pair;
        Utf8ToWindows1252(e.channel->GetName(), pair.first);
        Utf8ToWindows1252(e.text, pair.second);
        pairs.push_back(std::move(pair));
    }
    Unlock();
    std::string body = WriteMessageBody(m_settings.application, pairs);
    bool ok = m_socket && m_socket->sendMessage(body) ==
                              static_cast<int>(body.size() + myTcpSocket::kHeaderSize);
    // Tells a failure after some bytes had left from one where nothing was sent; without a socket
    // it is false.
    m_partSent = !ok && m_socket && m_socket->LastSent() > 0;
    if (!ok) {
        SetLastError(kErrorConnection);
        return false;
    }
    // No reply is read after a write, so the text sent becomes the item's current text as soon as
    // the whole message is out.
    Lock(kInfinite, "CVistrelWorker::WriteItems");
    for (const JobEntry& e : job)
        e.channel->SetReadText(e.text, now);
    Unlock();
    return true;
}

void CVistrelWorker::SleepBetweenJobs() {
    const int32_t error = GetLastError();
    if (error == -1 || error == -2) {
        // Waits before taking the lock and before clearing the error, so the failure stays visible
        // during the pause. The normal pause below is added to this one.
        Pause(kReconnectPauseMs);
        Lock(kInfinite, "CVistrelWorker::SleepBetweenJobs");
        SetPhase(0);
        SetLastError(0);
        SetConnected(false);
        Unlock();
    }
    Pause(m_settings.pause);
}

}  // namespace vistrel
