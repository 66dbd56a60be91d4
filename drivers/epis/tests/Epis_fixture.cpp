#include <chrono>

#include "drivers/epis/EpisControlAbi.h"
#include "drivers/epis/tests/EpisFixture.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/Registry.h"
#include "testkit/Paths.h"

namespace epis::test {

const StandIn& StandIn::Get() {
    // The lambda runs once, on the first Get. Each cast takes its function type from the field
    // being filled, so a field's declaration must match the exported signature.
    static StandIn s = [] {
        StandIn c;
        void* lib = platform::LoadSharedLibrary(EPIS_STAND_IN);
        auto sym = [&](auto& f, const char* name) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(
                platform::FindSymbol(lib, name));
        };
        sym(c.setMode, "EpisStandInSetMode");
        sym(c.poke, "EpisStandInPoke");
        sym(c.peek, "EpisStandInPeek");
        sym(c.takeCalls, "EpisStandInTakeCalls");
        return c;
    }();
    return s;
}

std::vector<std::string> StandIn::Calls() const {
    // The call without a buffer supplies the size. Only text ended by a newline becomes an entry:
    // "a\nb\n" gives "a" and "b", and the zero padding after it is dropped.
    std::string text(static_cast<size_t>(takeCalls(nullptr, 0)) + 64, '\0');
    takeCalls(text.data(), static_cast<int>(text.size()));
    std::vector<std::string> calls;
    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        calls.push_back(text.substr(begin, end - begin));
    return calls;
}

uint16_t StandIn::Word(int address) const {
    uint16_t w = 0;
    peek(address, &w, 1);
    return w;
}

void StandIn::SetWord(int address, uint16_t value) const {
    poke(address, &value, 1);
}

void EpisTest::RegisterControl(bool on) {
    if (on)
        platform::Registry::SetString(platform::Hive::ClassesRoot, kControlClassKey, "",
                                      EPIS_STAND_IN);
    else
        platform::Registry::DeleteKey(platform::Hive::ClassesRoot, kControlClassKey);
}

void EpisTest::SetUp() {
    // Checked first because the steps below call through these pointers.
    ASSERT_NE(StandIn::Get().setMode, nullptr);
    AddEpisStrings();
    StandIn::Get().setMode(2, kNormal);
    // The result is discarded on purpose: calls left from an earlier test must not show up in this
    // one.
    StandIn::Get().Calls();
    RegisterControl(true);
    m_host = std::make_unique<CMainDialog>(&m_loop);
    SetHost(m_host.get());
    m_main = std::thread([this] { m_loop.Run(); });
}

void EpisTest::TearDown() {
    m_loop.Quit();
    // Joining before SetHost(nullptr) ensures the loop thread has finished when the host goes
    // away.
    m_main.join();
    SetHost(nullptr);
    StandIn::Get().setMode(2, kNormal);
}

void Released::operator()(CEMD_ActiveX* link) const {
    link->Stop();
    link->Release();
}

LinkPtr NewLink() {
    return LinkPtr(new CEMD_ActiveX);
}

}  // namespace epis::test
