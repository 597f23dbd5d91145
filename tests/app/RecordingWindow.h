// Fakes of the main window and the control room.
// A main window that only writes down what the application asks of it, with
// cells and banks named by their place in the project ("b2c5": bank 2,
// cell 5) so that expected calls read as a table.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/MainWindowInterface.h"
#include "engine/ControlAccess.h"
#include "model/Project.h"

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
    std::string ChooseBankFileToImport() override {
        calls.push_back("ChooseBankFileToImport()");
        return importChoice;
    }
    std::string ChooseBankFileToExport() override {
        calls.push_back("ChooseBankFileToExport()");
        return exportChoice;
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
    std::string importChoice; // empty: the user cancels
    std::string exportChoice;
};

// A control room that has only the mappings listed, each at a fixed value.
class KnobRoom : public I_ControlRoom {
public:
    class Knob : public I_ControlChannel {
    public:
        float GetValue() override { return value; }
        float value = 0.0f;
    };
    Variable* FindVariable(int) override { return nullptr; }
    I_ControlChannel* FindMapping(const char* name) override {
        auto found = knobs.find(name);
        return found == knobs.end() ? nullptr : &found->second;
    }
    void Set(const std::string& name, float value) { knobs[name].value = value; }

    std::map<std::string, Knob> knobs;
};
