// The start screen of a signed-in user with no project open: new project, open a project file, the recent
// projects, the sessions left open by a crash, and the maker's current announcement. A project opened here stays
// behind Home until the shell knows its page, and then shows on it (the open's `beforeAdopt`, project-store.tsx).

import { Clock } from "@phosphor-icons/react/dist/csr/Clock";
import { FolderOpen } from "@phosphor-icons/react/dist/csr/FolderOpen";
import { Gear } from "@phosphor-icons/react/dist/csr/Gear";
import { Plus } from "@phosphor-icons/react/dist/csr/Plus";
import { Warning } from "@phosphor-icons/react/dist/csr/Warning";
import { X } from "@phosphor-icons/react/dist/csr/X";
import { useEffect, useState } from "react";
import { invokeCommand, isInsideHost, openDialog, openUrl } from "../../bridge";
import type { RecentProject, RecoverySession } from "../../bridge/records";
import { Modal } from "../../components/Modal";
import { Wordmark } from "../../components/Wordmark";
import { WindowEvent, dispatchWindowEvent } from "../../state/windowEvents";
import { useAuth } from "../auth/auth-context";
import { OPEN_PROJECT_TITLE, PROJECT_FILTER } from "../projects/projectFile";
import { useProject, type BeforeAdopt } from "../projects/project-store";
import {
  hideNotice,
  isNoticeHidden,
  loadAppNotices,
  readCachedNotices,
  type NoticeBannerInfo,
} from "../notices/notices";
import { recentTime, recoveryTime } from "./relativeTime";
import { startAddress, startClock, startRecentProjects } from "./startHome";
import "./home.css";
import { errorText } from "../../components/errorText";

function NoticesBanner() {
  const [banner, setBanner] = useState<NoticeBannerInfo | null>(() => readCachedNotices().banner);
  const [hiddenNow, setHiddenNow] = useState(false);

  useEffect(() => {
    if (!isInsideHost()) return;
    let shown = true;
    void loadAppNotices().then((notices) => {
      if (shown) setBanner(notices.banner);
    });
    return () => {
      shown = false;
    };
  }, []);

  if (!banner || hiddenNow || isNoticeHidden(banner.id)) return null;
  return (
    <div className="notice-banner" role="status">
      <span className="notice-text">
        {banner.text}
        {banner.linkUrl && banner.linkLabel && (
          <>
            {" "}
            <button
              type="button"
              className="notice-link"
              onClick={() => openUrl(banner.linkUrl!).catch((error: unknown) => console.error("openUrl failed", error))}
            >
              {banner.linkLabel}
            </button>
          </>
        )}
      </span>
      <button
        type="button"
        className="btn-dismiss"
        aria-label="Hide this announcement"
        title="Hide this announcement"
        onClick={() => {
          hideNotice(banner.id);
          setHiddenNow(true);
        }}
      >
        <X size={14} />
      </button>
    </div>
  );
}

function RecoveryBanner({
  session,
  onOpen,
  onDiscard,
}: {
  session: RecoverySession;
  onOpen: () => void;
  onDiscard: () => void;
}) {
  return (
    <div className="recovery-row">
      <Warning size={18} weight="fill" className="recovery-icon" />
      <span className="recovery-text">
        <strong>Unsaved project recovered</strong> from {recoveryTime(session.modified_at)}
      </span>
      <button type="button" className="btn-amber" onClick={onOpen}>
        Open
      </button>
      <button type="button" className="btn-outline" onClick={onDiscard}>
        Discard
      </button>
    </div>
  );
}

/** The address of the person signed in, at Home's top (the start page's Home draws it from this markup). */
export function HomeAddress({ address }: { address: string }) {
  return <span className="home-email">{address}</span>;
}

/**
 * The recent projects: nothing until the list is read, a word on an empty list, else a card for each. The start page's
 * Home draws the list it is given as this draws it (homePictureFill.ts, from this markup).
 */
export function RecentProjectsList({
  recent,
  onOpen,
  now,
}: {
  recent: RecentProject[] | null;
  onOpen: (path: string) => void;
  /** The clock reading the times are told from (milliseconds); the clock's when absent. */
  now?: number;
}) {
  if (recent === null) return null;
  return recent.length === 0 ? (
    <div className="home-empty">
      No recent projects yet. Click <strong>New Project</strong> above to start.
    </div>
  ) : (
    <div className="home-grid">
      {recent.map((item) => (
        <button type="button" key={item.path} className="recent-card" onClick={() => onOpen(item.path)}>
          <span className="recent-name">{item.name}</span>
          <span className="recent-time">
            <Clock size={12} /> {recentTime(item.last_opened_at, now)}
          </span>
        </button>
      ))}
    </div>
  );
}

/** Whether Home has been drawn in this page: the list the application started with is for its first drawing only. */
let homeDrawn = false;

export function HomeScreen({
  beforeAdopt,
  onNewProject,
}: {
  /** Enters a project opened here as it becomes the current one (the shell reads its page first). */
  beforeAdopt: BeforeAdopt;
  /** Shows the new project made here. */
  onNewProject: () => void;
}) {
  const { user, loading } = useAuth();
  const { createUntitled, openProject } = useProject();
  // Null until the list is read: the screen draws nothing there yet rather than a word on an empty list that the
  // list would take away. Its first drawing in the page draws the list the application read at its start, as the
  // start page's Home drew it (its times told from the same clock reading), so that it takes that markup over as it
  // stands; the list read now follows, its times told from the clock.
  const [recent, setRecent] = useState<RecentProject[] | null>(() => (homeDrawn ? null : startRecentProjects()));
  const [now, setNow] = useState<number | undefined>(() => (homeDrawn ? undefined : (startClock() ?? undefined)));
  // While the sign-in service is being read, the address the start note holds, as the start page's Home shows it.
  const address = user?.email ?? (loading ? startAddress() : null);
  useEffect(() => {
    homeDrawn = true;
  }, []);
  const [sessions, setSessions] = useState<RecoverySession[]>([]);
  const [overlayOpen, setOverlayOpen] = useState(false);

  useEffect(() => {
    if (!isInsideHost()) {
      setRecent([]);
      return;
    }
    let shown = true;
    invokeCommand("list_recent_projects").then(
      (list) => {
        if (!shown) return;
        setNow(undefined);
        setRecent(Array.isArray(list) ? list : []);
      },
      () => shown && setRecent([]),
    );
    invokeCommand("check_crash_recovery").then(
      (check) => shown && setSessions(Array.isArray(check?.untitled_recoveries) ? check.untitled_recoveries : []),
      () => shown && setSessions([]),
    );
    return () => {
      shown = false;
    };
  }, []);

  const onNew = async () => {
    try {
      await createUntitled();
      onNewProject();
    } catch (error) {
      console.error("createUntitled failed:", error);
      window.alert(`Couldn't create a new project:\n${errorText(error)}`);
    }
  };

  const open = async (path: string) => {
    try {
      await openProject(path, { beforeAdopt });
    } catch (error) {
      console.error("openProject failed:", error);
      window.alert(`Couldn't open that project:\n${errorText(error)}`);
    }
  };

  const onOpenFile = async () => {
    let path: string | null;
    try {
      path = await openDialog({ title: OPEN_PROJECT_TITLE, multiple: false, filters: [PROJECT_FILTER] });
    } catch (error) {
      console.error("openProject failed:", error);
      window.alert(`Couldn't open that project:\n${errorText(error)}`);
      return;
    }
    if (typeof path === "string") await open(path);
  };

  const onRecoverOpen = async (session: RecoverySession) => {
    try {
      await openProject(session.folder, { beforeAdopt });
      setSessions((list) => list.filter((s) => s.folder !== session.folder));
      setOverlayOpen(false);
    } catch (error) {
      console.error("recovery open failed:", error);
      window.alert(`Could not open recovered session: ${errorText(error)}`);
    }
  };

  const onRecoverDiscard = async (session: RecoverySession) => {
    try {
      await invokeCommand("discard_recovery_session", { folder: session.folder });
      setSessions((list) => list.filter((s) => s.folder !== session.folder));
    } catch (error) {
      console.error("recovery discard failed:", error);
      window.alert(errorText(error));
    }
  };

  return (
    <div className="home" data-testid="home-screen">
      <div className="home-top">
        {address && <HomeAddress address={address} />}
        <button
          type="button"
          className="home-settings"
          aria-label="Settings"
          onClick={() => dispatchWindowEvent(WindowEvent.openSettings)}
        >
          <Gear size={18} />
        </button>
      </div>
      <div className="home-card">
        <NoticesBanner />
        <div className="home-brand">
          {/* Lazy: the start page holds Home's markup for every start, hidden for most, whose load must not wait for it. */}
          <img src="/reelvane-icon.png" alt="" width={48} height={48} loading="lazy" />
          <Wordmark className="home-wordmark" />
        </div>
        <p className="home-line">Start a new project or open an existing one.</p>
        <div className="home-actions">
          <button type="button" className="btn-gradient" data-start-opens-new-project="" onClick={() => void onNew()}>
            <Plus size={16} weight="bold" /> New Project
          </button>
          <button type="button" className="btn-secondary" onClick={() => void onOpenFile()}>
            <FolderOpen size={16} /> Open Project…
          </button>
        </div>
        <h2 className="home-heading">Recent Projects</h2>
        <RecentProjectsList recent={recent} now={now} onOpen={(path) => void open(path)} />
        {sessions.length > 0 && (
          <button type="button" className="recovery-button" onClick={() => setOverlayOpen(true)}>
            <Warning size={16} weight="fill" />
            {sessions.length} unsaved session{sessions.length === 1 ? "" : "s"} from a previous crash, click to review
          </button>
        )}
      </div>
      <Modal
        open={overlayOpen}
        onClose={() => setOverlayOpen(false)}
        closeOnBackdrop
        layer={500}
        className="recovery-card"
      >
        <div className="recovery-head">
          <h2>Recover unsaved work</h2>
          <button type="button" className="survey-close" aria-label="Close" onClick={() => setOverlayOpen(false)}>
            <X size={18} />
          </button>
        </div>
        <p className="recovery-intro">
          These sessions were left open when the app last closed. Open one to continue editing, or discard if you
          don&apos;t need them.
        </p>
        {sessions.length === 0 ? (
          <p className="recovery-cleared">All recoveries cleared.</p>
        ) : (
          sessions.map((session) => (
            <RecoveryBanner
              key={session.folder}
              session={session}
              onOpen={() => void onRecoverOpen(session)}
              onDiscard={() => void onRecoverDiscard(session)}
            />
          ))
        )}
      </Modal>
    </div>
  );
}
