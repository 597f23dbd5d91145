/*
 * Plays a folder's files one after another as a single source. OnInit opens the first playable
 * file on the calling thread. queueNext starts a file, makes it current_ and asks prepareNext to
 * open the following one on a std::async worker through findNext; OnTrigger switches only once
 * takeNext finds that result ready, so the engine never blocks on opening. current_ is owned here
 * and replaced under currentMutex_, which SetVolume also takes, and discardNext must wait out the
 * worker before the iterator or the files it found go away. While findNext runs, the folder's
 * resolved path sits in a thread-local list that OnInit checks, so a folder opened inside its own
 * search is refused.
 */
#include "sources/FolderPlayer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/FourCC.h"
#include "foundation/Platform.h"
#include "foundation/ThreadPriority.h"
#include "gpu/Texture.h"
#include "model/Preferences.h"
#include "sources/QTMoviePlayer.h"

namespace {

// The folders whose players are looking for their next file on this thread.
// A folder met again among them (a link to itself or to a parent) would
// open players without end: it is refused.
thread_local std::vector<std::string> gFoldersOpening;

// Resolves links and relative parts so that one folder reached by two routes compares equal; when
// realpath fails, the path text as given is used instead.
std::string canonical(const Path& path) {
    char resolved[PATH_MAX];
    const std::string text = path.GetPath();
    return realpath(text.c_str(), resolved) ? std::string(resolved) : text;
}

// Lists the folder for exactly the scope's lifetime, so every return out of findNext pops what it
// pushed; copying is deleted so no second pop can happen.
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

FolderPlayer::FolderPlayer(const Path& folder) : folder_(folder) {
    slide_.SetDuration(0.0);
    slide_.SetMaxStep(0.0);
}

// Close comes first, then discardNext waits for a worker that may still walk iterator_, and only
// then is the iterator deleted.
FolderPlayer::~FolderPlayer() {
    Close();
    discardNext();
    delete iterator_;
}

// Restarts the folder from scratch: any pending read-ahead and the current file are dropped, the
// folder is listed again and the unplayable set is emptied, so files added or repaired since are
// tried again.
bool FolderPlayer::OnInit() {
    const std::string name = folder_.GetPath().GetPath();
    if (isOpening(canonical(folder_.GetPath()))) {
        Trace::Dump("Folder %s holds itself: skipped", name.c_str());
        return false;
    }
    discardNext();
    dropCurrent();
    delete iterator_;
    folder_.GetContent("*.*");
    unplayable_.clear();
    iterator_ = folder_.GetIterator();
    speed_ = 1.0f;
    // With hasCurrent false the search starts at the first entry and stops at the folder's end
    // without wrapping.
    const Found first = findNext(false);
    NotifyObservers();
    current_ = first.source;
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
    paused_ = false;
    retryAt_ = 0.0;
    if (!current_) {
        return false;
    }
    // current_ is the very file passed, so queueNext does not treat it as an old file to close; on
    // failure queueNext has already closed it, leaving only the delete here.
    if (!queueNext(*current_)) {
        // queueNext closed it.
        std::lock_guard<std::mutex> lock(currentMutex_);
        delete current_;
        current_ = nullptr;
        return false;
    }
    return true;
}

void FolderPlayer::OnTrigger(double& time) {
    // newFile_ set by a switch lasts the rest of that frame and is cleared one trigger later: a
    // switch in trigger N sets newFile_ and clears newFileShown_, the end of trigger N copies true
    // into newFileShown_, and trigger N+1 clears newFile_.
    if (newFileShown_) {
        newFile_ = false;
    }
    // A still asks to advance once its slide head passes the slideshow time, but not before
    // retryAt_ after a search that found nothing.
    if (current_ && still_) {
        slide_.Advance(time, kLoopOnce);
        if (slide_.Position() > slideShowTime() && time >= retryAt_) {
            advance_ = true;
        }
    }
    if (advance_) {
        VisualSource* next = nullptr;
        // takeNext returns false while the worker is still opening, leaving advance_ set so the
        // check repeats on the next frame.
        if (takeNext(next)) {
            advance_ = false;
            if (!next || !queueNext(*next)) {
                delete next;
                // Nothing new could be shown: the picture on show stays for
                // another slide rather than the folder being searched each
                // frame.
                retryAt_ = time + slideShowTime();
                // takeNext consumed next_, so this starts a fresh search whose result is waiting
                // when the retry time comes.
                prepareNext();
            }
        }
        // Otherwise the file on show stays until the worker has the next.
    }
    if (current_) {
        current_->Trigger(time);
    }
    newFileShown_ = newFile_;
}

void FolderPlayer::OnStop() {
    if (current_) {
        current_->Stop();
        // Only a movie or Flash file had this player added as its observer.
        if (!still_) {
            if (MoviePlayer* movie = currentMovie()) {
                movie->RemoveObserver(*this);
            }
        }
    }
    MoviePlayer::OnStop();
}

void FolderPlayer::OnClose() {
    discardNext();
    dropCurrent();
}

// The observer is removed before closing so that no end notice arrives from a file being deleted;
// the pointer is cleared under currentMutex_ so SetVolume never reaches a deleted file.
void FolderPlayer::dropCurrent() {
    if (!current_) {
        return;
    }
    if (MoviePlayer* movie = currentMovie()) {
        movie->RemoveObserver(*this);
    }
    std::lock_guard<std::mutex> lock(currentMutex_);
    current_->Close();
    delete current_;
    current_ = nullptr;
    still_ = false;
}

// Example: with three files and the iterator on the last, Next reaches the end, Begin returns to
// the first and wrapped is set before the first is tried.
FolderPlayer::Found FolderPlayer::findNext(bool hasCurrent) {
    Found found;
    if (!iterator_) {
        return found;
    }
    OpeningScope scope(canonical(folder_.GetPath()));
    if (hasCurrent) {
        iterator_->Next();
        if (iterator_->IsDone()) {
            iterator_->Begin();
            found.wrapped = true;
        }
    } else {
        iterator_->Begin();
    }
    if (iterator_->IsDone()) {
        return found;
    }
    // One pass over the folder at most: when nothing but the file on show
    // can be played (the others went away or broke), it keeps playing.
    for (int tried = 0; tried < folder_.GetCount(); ++tried) {
        // A file no handler took is not opened (and logged) again at every
        // pass over the folder.
        const std::string path = iterator_->CurrentItem()->GetText();
        // The set is keyed by the item's path text and filled only here, on the worker; the engine
        // thread touches it only in OnInit, after discardNext has waited.
        if (!unplayable_.count(path)) {
            if (VisualSource* source =
                    VisualSourceService::Instance()->GetSource(*iterator_->CurrentItem())) {
                found.source = source;
                return found;
            }
            unplayable_.insert(path);
        }
        iterator_->Next();
        if (iterator_->IsDone()) {
            // A first search began at the first entry, so reaching the end means every entry was
            // tried once.
            if (!hasCurrent) {
                return found;
            }
            iterator_->Begin();
            found.wrapped = true;
        }
    }
    // After GetCount tries without a source, found.source stays null while wrapped may still be
    // set.
    return found;
}

void FolderPlayer::prepareNext() {
    // A valid future means a search is running or its result has not been taken, so at most one
    // read-ahead is outstanding.
    if (next_.valid() || !iterator_) {
        return;
    }
    next_ = std::async(std::launch::async, [this] {
        // Reading ahead must not slow the frame.
        LowerThreadPriority(10);
        return findNext(true);
    });
}

// Returns true with next null when the worker found nothing; a non-null next belongs to the
// caller.
bool FolderPlayer::takeNext(VisualSource*& next) {
    next = nullptr;
    if (!next_.valid()) {
        prepareNext();
    }
    // A zero wait only polls the worker, so the frame never blocks here.
    if (next_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return false;
    }
    const Found found = next_.get();
    // Only a wrap round the folder calls SetChanged before the notification.
    if (found.wrapped) {
        SetChanged();
    }
    NotifyObservers();
    next = found.source;
    return true;
}

// get blocks until the worker finishes, so nothing reads the iterator afterwards; a file it opened
// is closed and deleted, since no one else owns it.
void FolderPlayer::discardNext() {
    if (!next_.valid()) {
        return;
    }
    const Found found = next_.get();
    if (found.source) {
        found.source->Close();
        delete found.source;
    }
}

// next is started before the old file is touched, so a file that fails to start leaves the current
// one playing.
bool FolderPlayer::queueNext(VisualSource& next) {
    Trace::Dump("Triggering: %s", next.GetPath().GetText());
    if (!next.Start()) {
        next.Close();
        return false;
    }
    // The old file is stopped, closed and deleted under the lock so that SetVolume on another
    // thread never holds its pointer.
    if (current_ && current_ != &next) {
        if (!still_) {
            if (MoviePlayer* movie = currentMovie()) {
                movie->RemoveObserver(*this);
            }
        }
        std::lock_guard<std::mutex> lock(currentMutex_);
        current_->Stop();
        current_->Close();
        delete current_;
        current_ = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(currentMutex_);
        current_ = &next;
    }
    // Movies and Flash animations report their end through the observer, which sets advance_;
    // every other kind is timed as a still by slide_.
    const int kind = next.GetType();
    if (kind == kVisualMovie || kind == kVisualFlash) {
        still_ = false;
        if (MoviePlayer* movie = currentMovie()) {
            movie->RemoveObserver(*this); // never twice
            movie->AddObserver(*this);
            // The folder's speed, volume and pause carry over to each new movie.
            movie->SetSpeed(speed_);
            {
                std::lock_guard<std::mutex> lock(currentMutex_);
                movie->SetVolume(volume_);
            }
            if (paused_) {
                movie->SetPlayMode(kPlayPaused);
            }
        }
    } else {
        still_ = true;
    }
    // The slide head restarts for each file, keeping the folder's pause state.
    slide_.Start();
    slide_.SetPaused(paused_);
    retryAt_ = 0.0;
    newFile_ = true;
    newFileShown_ = false;
    textureStale_ = true;
    // The file after this one is opened while this one plays.
    prepareNext();
    return true;
}

MoviePlayer* FolderPlayer::currentMovie() const {
    // Null when the current file is not a MoviePlayer, as for a still.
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

GPU::Texture2D* FolderPlayer::GetFrameTexture(GPU::Renderer& renderer) {
    // A QTMoviePlayer may provide a compressed texture of its frame; without one, the bitmap
    // texture of the current file is used.
    if (auto* movie = dynamic_cast<QTMoviePlayer*>(current_)) {
        if (GPU::Texture2D* texture = movie->CompressedTexture(renderer)) {
            return texture;
        }
    }
    return GetTexture(renderer);
}

bool FolderPlayer::Updated() {
    // True during the frame a new file came in, even when the new file itself reports no update.
    return newFile_ || (current_ && current_->Updated());
}

VelBitmap* FolderPlayer::GetBitmap() {
    return current_ ? current_->GetBitmap() : nullptr;
}

bool FolderPlayer::SetPlayMode(PlayMode mode) {
    // The folder keeps the mode too: a pause holds the slides.
    if (mode == kPlayPaused && playMode_ == kPlayPlaying) {
        playMode_ = kPlayPaused;
        paused_ = true;
    } else if (mode == kPlayPlaying && playMode_ == kPlayPaused) {
        playMode_ = kPlayPlaying;
        paused_ = false;
    }
    slide_.SetPaused(paused_);
    // Only the playing and paused transitions change the folder's own mode; other modes go to the
    // movie unchanged, and a still answers false.
    MoviePlayer* movie = still_ ? nullptr : currentMovie();
    return movie ? movie->SetPlayMode(mode) : false;
}

bool FolderPlayer::Pause(bool pause) {
    paused_ = pause;
    slide_.SetPaused(pause);
    if (still_) {
        return true;
    }
    MoviePlayer* movie = currentMovie();
    return movie ? movie->Pause(pause) : false;
}

// volume_ is atomic and the handoff to current_ is done under currentMutex_, so this may run while
// the engine switches files.
void FolderPlayer::SetVolume(float volume) {
    volume_ = volume;
    std::lock_guard<std::mutex> lock(currentMutex_);
    if (auto* movie = dynamic_cast<MoviePlayer*>(current_)) {
        movie->SetVolume(volume);
    }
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
        // The slide head has no end and runs on past the slideshow time while a next file is
        // awaited, so the position is capped: with 5 s per slide, a still shown for 7 s reports 5.
        return std::min(slide_.Position(), slideShowTime());
    }
    MoviePlayer* movie = currentMovie();
    return movie ? movie->GetPosition() : 0.0;
}

void FolderPlayer::ObserverUpdate(Observable&, ObservableData*) {
    // Read at the next OnTrigger, which then switches files.
    advance_ = true;
}

bool FolderPlayer::waitForFrame(int timeoutMs) {
    // The next file too, so that a tool or test stepping through time sees
    // the switch at the trigger where it is due.
    if (next_.valid() &&
        next_.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        return false;
    }
    MoviePlayer* movie = still_ ? nullptr : currentMovie();
    return movie ? movie->WaitForFrame(timeoutMs) : true;
}

FolderPlayerLoader::FolderPlayerLoader() : VisualHandler(FourCC("FOLD"), "Folder Player") {}

VisualSource* FolderPlayerLoader::CreateSource(const Path& path) {
    return new FolderPlayer(path);
}
