#pragma once
// The OPC namespace in which devices and groups publish their branches while the run is on.
// The program installs the toolkit's; without one nothing is published.

#include <memory>
#include <string>

namespace platform::opc {
class Branch;
class Entry;
}  // namespace platform::opc

namespace quorvix {

class INamespace {
public:
    virtual ~INamespace() = default;
    // The branch below which devices are published.
    virtual std::shared_ptr<platform::opc::Branch> GetRoot() = 0;
    // A new, unattached branch of that name.
    virtual std::shared_ptr<platform::opc::Branch> CreateBranch(const std::string& name) = 0;
};

// The namespace in use, null when none is installed. The object must outlive its use.
INamespace* Namespace();
void SetNamespace(INamespace* space);

// The toolkit entry's address space as the namespace.
class CEntryNamespace : public INamespace {
public:
    explicit CEntryNamespace(platform::opc::Entry& entry) : m_entry(entry) {}
    std::shared_ptr<platform::opc::Branch> GetRoot() override;
    std::shared_ptr<platform::opc::Branch> CreateBranch(const std::string& name) override;

private:
    platform::opc::Entry& m_entry;
};

}  // namespace quorvix
