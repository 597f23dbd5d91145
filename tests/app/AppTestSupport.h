// What the application tests share: a fake main window, and a fixture with
// a fresh project, library, engine state, application and control room for
// each test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/LMApplication.h"
#include "app/MainWindowInterface.h"
#include "effects/EffectLibrary.h"
#include "engine/ControlAccess.h"
#include "engine/EngineAdapter.h"
#include "engine/FixedControlRoom.h"
#include "gpu/services/GPUServices.h"
#include "model/Project.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/TempDir.h"

using Calls = std::vector<std::string>;

// A main window that only writes down what the application asks of it, with
// cells and banks named by their place in the project ("b2c5": bank 2,
// cell 5) so that expected calls read as a table.
class RecordingWindow : public I_MainWindow {
public:
    void OnCellTriggered(DeckSelect deck) override {
        calls.push_back("OnCellTriggered(" + std::to_string(deck) + ")");
    }
    void OnCellChanged(Lumivo::Cell& cell, bool effectChanged) override {
        calls.push_back("OnCellChanged(" + Name(&cell) + ", " + (effectChanged ? "true" : "false") +
                        ")");
    }
    void OnShowCellParams(Lumivo::Cell* cell) override {
        calls.push_back("OnShowCellParams(" + Name(cell) + ")");
    }
    void OnCellParamUpdate(Lumivo::Cell& cell) override {
        calls.push_back("OnCellParamUpdate(" + Name(&cell) + ")");
    }
    void OnBankSwitch(Bank& bank, DeckSelect deck) override {
        calls.push_back("OnBankSwitch(" + Name(bank) + ", " + std::to_string(deck) + ")");
    }
    void OnMasterFXChanged() override { calls.push_back("OnMasterFXChanged()"); }
    void OnReset() override { calls.push_back("OnReset()"); }
    std::string ChooseFileToOpen(const char* title, const char* wildcard) override {
        calls.push_back(std::string("ChooseFileToOpen(") + title + ", " + wildcard + ")");
        return openChoice;
    }
    std::string ChooseFileToSave(const char* title, const char* wildcard) override {
        calls.push_back(std::string("ChooseFileToSave(") + title + ", " + wildcard + ")");
        return saveChoice;
    }

    static std::string Name(const Lumivo::Cell* cell) {
        if (!cell) {
            return "none";
        }
        Project* project = Project::Instance();
        for (int b = 0; b < project->GetBankCount(); ++b) {
            for (int c = 0; c < Bank::kCellCount; ++c) {
                if (&project->GetBank(b)->GetCell(c) == cell) {
                    return "b" + std::to_string(b) + "c" + std::to_string(c);
                }
            }
        }
        return "foreign cell";
    }
    static std::string Name(const Bank& bank) {
        Project* project = Project::Instance();
        for (int b = 0; b < project->GetBankCount(); ++b) {
            if (project->GetBank(b) == &bank) {
                return "bank " + std::to_string(b);
            }
        }
        return "foreign bank";
    }

    std::vector<std::string> calls;
    std::string openChoice; // empty: the user cancels
    std::string saveChoice;
};

class App : public ModelTest {
protected:
    static void SetUpTestSuite() {
        GPULevelService::Instance()->SetLevel(4);
        if (EffectLibrary::Instance()->GetEffectCount() == 0) {
            RegisterBuiltInEffects(*EffectLibrary::Instance());
        }
    }
    void SetUp() override {
        ModelTest::SetUp();
        Fresh();
    }
    void TearDown() override {
        EngineControls::InstallControlRoom(nullptr);
        app_.reset();
        EngineAdapter::Instance()->Reset();
        ModelTest::TearDown();
    }

    // A new project, library, engine state and application, with the
    // recording window attached.
    void Fresh() {
        app_.reset();
        // Before the engine makes its graph: the elements look their
        // controls up once.
        room_ = std::make_unique<FixedControlRoom>();
        EngineControls::InstallControlRoom(room_.get());
        Project::Reset();
        T_Singleton<VisualLibrary>::Reset();
        EngineAdapter::Instance()->Reset();
        EngineAdapter::Instance()->UpdateMasterFX(nullptr);
        window_ = RecordingWindow();
        app_ = std::make_unique<LMApplication>();
        app_->SetMainWindow(&window_);
    }
    // Cell 0 of bank 0 holds a.png and Mirror, cell 1 holds b.png.
    void Material() {
        ASSERT_TRUE(app().SetCellVisual(cell(0, 0), File("a.png").c_str()));
        app().SetCellEffect(cell(0, 0), "Mirror");
        ASSERT_TRUE(app().SetCellVisual(cell(0, 1), File("b.png").c_str()));
        window_.calls.clear();
        app().ClearModified();
    }

    LMApplication& app() { return *app_; }
    EngineAdapter& engine() { return *EngineAdapter::Instance(); }
    Lumivo::Cell& cell(int b, int c) { return bank(b).GetCell(c); }
    Effect* Fx(const char* name) { return EffectLibrary::Instance()->FindByName(name); }
    // A file the fake visual handler loads.
    std::string File(const std::string& name) { return dir_.Write(name, "x"); }

    std::unique_ptr<LMApplication> app_;
    RecordingWindow window_;
    // Without the knob mappings "FXA_CC_1" ... until a test adds them.
    std::unique_ptr<FixedControlRoom> room_;
    TempDir dir_;
};
