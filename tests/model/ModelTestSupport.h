// Visuals without decoding: a handler that gives a small stand-in visual for
// every file that exists and for "#camera:" names, so model tests need no
// pictures or movies.
#pragma once

#include <gtest/gtest.h>
#include <string>

#include "foundation/FourCC.h"
#include "foundation/Path.h"
#include "model/Project.h"
#include "model/VisualLibrary.h"
#include "sources/VisualSource.h"

class FakeVisual : public VisualSource {
public:
    explicit FakeVisual(VisualSourceType type) : type_(type) {}
    ~FakeVisual() override { ++deleted; }
    VelBitmap* GetBitmap() override { return nullptr; }
    void OnTrigger(double&) override {}
    VisualSourceType GetType() override { return type_; }
    bool OnInit() override { return true; }
    void OnClose() override { ++closed; }
    bool OnStart() override { return true; }
    void OnStop() override {}
    bool Updated() override { return false; }
    VelBitmap* GetSnapshot() override {
        ++snapshots;
        return nullptr;
    }

    int snapshots = 0;
    static inline int closed = 0;
    static inline int deleted = 0;

private:
    VisualSourceType type_;
};

class FakeHandler : public VisualHandler {
public:
    FakeHandler() : VisualHandler(FourCC("FAKE"), "Fake loader") {}
    VisualSource* CreateSource(const Path& path) override {
        if (std::string(path.GetText()).rfind("#camera:", 0) == 0) {
            return new FakeVisual(kVisualLive);
        }
        if (!path.IsFile()) {
            return nullptr;
        }
        return new FakeVisual(kVisualStill);
    }
    bool HandleType(VelFileType) override { return true; }

    // Installed once for the whole program, as the real handlers are.
    static void Install() {
        static bool done = false;
        if (!done) {
            VisualSourceService::Instance();
            new FakeHandler(); // the service owns it
            done = true;
        }
    }
};

// Every model test starts on a fresh project and an empty visual library.
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeHandler::Install();
        Project::Reset();
        T_Singleton<VisualLibrary>::Reset();
        Project::Instance();
    }
    void TearDown() override {
        Project::Reset();
        T_Singleton<VisualLibrary>::Reset();
    }
    VisualSource* visual(const std::string& file) {
        return VisualLibrary::Instance()->GetVisual(Path(file));
    }
    Bank& bank(int i) { return *Project::Instance()->GetBank(i); }
};
