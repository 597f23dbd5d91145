#include "sources/FolderPlayer.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/FourCC.h"
#include "foundation/Platform.h"
#include "model/Preferences.h"

namespace {

// The folders whose players are looking for their next file on this thread.
// A folder met again among them (a link to itself or to a parent) would
// open players without end: it is refused.
thread_local std::vector<std::string> gFoldersOpening;

std::string canonical(const Path& path) {
    char resolved[PATH_MAX];
    const std::string text = path.GetPath();
    return realpath(text.c_str(), resolved) ? std::string(resolved) : text;
}

struct OpeningScope {
    explicit OpeningScope(const std::string& folder) { gFoldersOpening.push_back(folder); }
    ~OpeningScope() { gFoldersOpening.pop_back(); }
    OpeningScope(const OpeningScope&) = delete;
    OpeningScope& operator=(const OpeningScope&) = delete;
};

bool isOpening(const std::string& folder) {
    for (const std::string& f : gFoldersOpening) {
        if (f == folder) {
            return true;
        }
    }
    return false;
}

} // namespace

FolderPlayer::FolderPlayer(const Path& folder) : folder_(folder) {}

FolderPlayer::~FolderPlayer() {
    Close();
    delete iterator_;
}

bool FolderPlayer::OnInit() {
    const std::string name = folder_.GetPath().GetPath();
    if (isOpening(canonical(folder_.GetPath()))) {
        Trace::Dump("Folder %s holds itself: skipped", name.c_str());
        return false;
    }
    dropCurrent();
    delete iterator_;
    folder_.GetContent("*.*");
    unplayable_.clear();
    iterator_ = folder_.GetIterator();
    speed_ = 1.0f;
    current_ = findNext();
    if (!current_) {
        Trace::UserLog("Cannot play folder %s: %s", name.c_str(),
                       folder_.IsEmpty() ? "it is empty" : "none of its files can be played");
        return false;
    }
    return true;
}

bool FolderPlayer::OnStart() {
    MoviePlayer::OnStart();
    advance_ = false;
    retryAt_ = 0.0;
    if (!current_) {
        return false;
    }
    if (!queueNext(*current_)) {
        // queueNext closed it.
        delete current_;
        current_ = nullptr;
        return false;
    }
    return true;
}

void FolderPlayer::OnTrigger(double& time) {
    lastTime_ = time;
    if (current_ && still_ && !startPending_ && time - startTime_ > slideShowTime() &&
        time >= retryAt_) {
        advance_ = true;
    }
    if (advance_) {
        VisualSource* next = findNext();
        if (!next || !queueNext(*next)) {
            delete next;
            // Nothing new could be shown: the picture on show stays for
            // another slide rather than the folder being searched each frame.
            retryAt_ = time + slideShowTime();
        }
        advance_ = false;
    }
    if (startPending_) {
        startTime_ = time;
        startPending_ = false;
    }
    if (current_) {
        current_->Trigger(time);
    }
}

void FolderPlayer::OnStop() {
    if (current_) {
        current_->Stop();
        if (!still_) {
            if (MoviePlayer* movie = currentMovie()) {
                movie->RemoveObserver(*this);
            }
        }
    }
    MoviePlayer::OnStop();
}

void FolderPlayer::OnClose() {
    dropCurrent();
}

void FolderPlayer::dropCurrent() {
    if (!current_) {
        return;
    }
    if (MoviePlayer* movie = currentMovie()) {
        movie->RemoveObserver(*this);
    }
    current_->Close();
    delete current_;
    current_ = nullptr;
    still_ = false;
}

VisualSource* FolderPlayer::findNext() {
    if (!iterator_) {
        return nullptr;
    }
    OpeningScope scope(canonical(folder_.GetPath()));
    if (current_) {
        iterator_->Next();
        if (iterator_->IsDone()) {
            iterator_->Begin();
            SetChanged();
        }
    } else {
        iterator_->Begin();
    }
    if (iterator_->IsDone()) {
        NotifyObservers();
        return nullptr;
    }
    // One pass over the folder at most: when nothing but the file on show
    // can be played (the others went away or broke), it keeps playing.
    for (int tried = 0; tried < folder_.GetCount(); ++tried) {
        // A file no handler took is not opened (and logged) again at every
        // pass over the folder.
        const std::string path = iterator_->CurrentItem()->GetText();
        if (!unplayable_.count(path)) {
            if (VisualSource* source =
                    VisualSourceService::Instance()->GetSource(*iterator_->CurrentItem())) {
                NotifyObservers();
                return source;
            }
            unplayable_.insert(path);
        }
        iterator_->Next();
        if (iterator_->IsDone()) {
            if (!current_) {
                NotifyObservers();
                return nullptr;
            }
            iterator_->Begin();
            SetChanged();
        }
    }
    NotifyObservers();
    return nullptr;
}

bool FolderPlayer::queueNext(VisualSource& next) {
    Trace::Dump("Triggering: %s", next.GetPath().GetText());
    if (!next.Start()) {
        next.Close();
        return false;
    }
    if (current_ && current_ != &next) {
        if (!still_) {
            if (MoviePlayer* movie = currentMovie()) {
                movie->RemoveObserver(*this);
            }
        }
        current_->Stop();
        current_->Close();
        delete current_;
    }
    current_ = &next;
    const int kind = next.GetType();
    if (kind == kVisualMovie || kind == kVisualFlash) {
        still_ = false;
        if (MoviePlayer* movie = currentMovie()) {
            movie->RemoveObserver(*this); // never twice
            movie->AddObserver(*this);
            movie->SetSpeed(speed_);
        }
    } else {
        still_ = true;
    }
    startPending_ = true;
    retryAt_ = 0.0;
    newFile_ = true;
    textureStale_ = true;
    return true;
}

MoviePlayer* FolderPlayer::currentMovie() const {
    return dynamic_cast<MoviePlayer*>(current_);
}

double FolderPlayer::slideShowTime() const {
    return Preferences::Instance()->GetSlideShowTime();
}

GPU::BitmapTexture2D* FolderPlayer::GetTexture(GPU::Renderer& renderer) {
    if (textureStale_) {
        // A new file's bitmap may sit where the old one was: never update
        // the old texture with it.
        ReleaseTexture();
        textureStale_ = false;
    }
    return MoviePlayer::GetTexture(renderer);
}

bool FolderPlayer::Updated() {
    if (newFile_) {
        newFile_ = false;
        return true;
    }
    return current_ && current_->Updated();
}

VelBitmap* FolderPlayer::GetBitmap() {
    return current_ ? current_->GetBitmap() : nullptr;
}

bool FolderPlayer::SetPlayMode(PlayMode mode) {
    MoviePlayer* movie = still_ ? nullptr : currentMovie();
    return movie ? movie->SetPlayMode(mode) : false;
}

bool FolderPlayer::Pause(bool pause) {
    if (still_) {
        return true;
    }
    MoviePlayer* movie = currentMovie();
    return movie ? movie->Pause(pause) : false;
}

void FolderPlayer::SetSpeed(float speed) {
    speed_ = speed;
    if (!still_) {
        if (MoviePlayer* movie = currentMovie()) {
            movie->SetSpeed(speed);
        }
    }
}

double FolderPlayer::GetDuration() {
    if (still_) {
        return slideShowTime();
    }
    MoviePlayer* movie = currentMovie();
    return movie ? movie->GetDuration() : 0.0;
}

void FolderPlayer::SetPosition(double seconds) {
    if (still_) {
        return;
    }
    if (MoviePlayer* movie = currentMovie()) {
        movie->SetPosition(seconds);
    }
}

double FolderPlayer::GetPosition() {
    if (still_) {
        if (startPending_) {
            return 0.0;
        }
        const double shown = lastTime_ - startTime_;
        return shown < 0.0 ? 0.0 : shown < slideShowTime() ? shown : slideShowTime();
    }
    MoviePlayer* movie = currentMovie();
    return movie ? movie->GetPosition() : 0.0;
}

void FolderPlayer::ObserverUpdate(Observable&, ObservableData*) {
    advance_ = true;
}

bool FolderPlayer::waitForFrame(int timeoutMs) {
    MoviePlayer* movie = still_ ? nullptr : currentMovie();
    return movie ? movie->WaitForFrame(timeoutMs) : true;
}

FolderPlayerLoader::FolderPlayerLoader() : VisualHandler(FourCC("FOLD"), "Folder Player") {}

VisualSource* FolderPlayerLoader::CreateSource(const Path& path) {
    return new FolderPlayer(path);
}
