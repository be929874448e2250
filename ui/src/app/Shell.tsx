// The shell: the gate that decides which screen shows (gate.ts), the workflow frame, and the window-wide
// listeners: the menu and the close key (windowCommands.ts), the quit guard (quitGuard.ts) and the survey. Once
// onboarded, the shell re-checks the prerequisites; it holds the AI settings in effect, which every screen below it
// reads from their context.

import {
  Suspense,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { getVersion, invokeCommand, isInsideHost } from "../bridge";
import { deferred, markDeferredPartsNeeded } from "../components/deferred";
import { errorText } from "../components/errorText";
import { APP_VERSION } from "../config/settings";
import { useAccountStatus, useAuth } from "../features/auth/auth-context";
import { SignInScreen } from "../features/auth/SignInScreen";
import { AiSettingsProvider, useAiSettingsStore } from "../features/ai/ai-settings-context";
import { getCudaStatus, getHardware } from "../features/ai/pageCaches";
import { sendProductEvent, newRunId } from "../features/analytics/productEvents";
import { ErrorBoundary } from "../features/crash/ErrorBoundary";
import { ReloadNotice } from "../features/crash/ReloadNotice";
import type { OnboardingResult } from "../features/onboarding/Onboarding";
import { CloseProjectDialog } from "../features/projects/CloseProjectDialog";
import { useProject } from "../features/projects/project-store";
import { projectFileName, projectName, UNTITLED_NAME } from "../features/projects/projectFile";
import { trackProjectWrite } from "../features/projects/projectWrites";
import { AboutDialog, ShortcutsDialog } from "../features/about/AboutDialog";
import { UninstallController } from "../features/about/UninstallDialog";
import type { VideoSpecs } from "../features/import/VideoImport";
import {
  readTranscriptionLanguage,
  storeTranscriptionLanguage,
  type StyleSettings,
} from "../features/style/styleRules";
import { HelpSupportDialog } from "../features/support/HelpSupportDialog";
import { UpdateBanner } from "../features/update/UpdateBanner";
import { reportSurveyContext } from "../features/survey/surveyState";
import { LocalKey, onboardedKey } from "../state/keys";
import { localStore } from "../state/storage";
import { WindowEvent, dispatchWindowEvent, onWindowEvent } from "../state/windowEvents";
import { useOnboardedRecheck } from "./aiView";
import { gateOf, type Gate } from "./gate";
import { hasWorkflowPage, useNavigation } from "./navigation";
import { useCollectAfterProject } from "./pageMemory";
import { holdsWork, useProjectActions } from "./projectActions";
import { useQuitGuard } from "./quitGuard";
import { useSourceSpecs } from "./sourceSpecs";
import { useStartNote, useStartsOnHome, useStartsOnNewProject } from "./startNote";
import { takeOverStartMarkup } from "../startup/startPicture";
import { EMPTY_WORKFLOW, type WorkflowState } from "./workflow";
import { useWindowCommands } from "./windowCommands";

// What the first screens (the sign-in among them) do not show comes in after them (components/deferred.ts).
const EmailVerificationScreen = deferred(() =>
  import("../features/auth/EmailVerificationScreen").then((module) => module.EmailVerificationScreen),
);
const Onboarding = deferred(() => import("../features/onboarding/Onboarding").then((module) => module.Onboarding));
const HomeScreen = deferred(() => import("../features/home/HomeScreen").then((module) => module.HomeScreen));
const VideoImport = deferred(() => import("../features/import/VideoImport").then((module) => module.VideoImport));
const StyleSelect = deferred(() => import("../features/style/StyleSelect").then((module) => module.StyleSelect));
const DiscoverySurvey = deferred(() =>
  import("../features/survey/DiscoverySurvey").then((module) => module.DiscoverySurvey),
);
const WorkflowFrame = deferred(() => import("./WorkflowFrame").then((module) => module.WorkflowFrame));
const WorkflowPages = deferred(() => import("./WorkflowPages").then((module) => module.WorkflowPages));
const MissingSpecs = deferred(() => import("./WorkflowPages").then((module) => module.MissingSpecs));

/** Loads the modules of Home as the start page draws it: for its markup made at build time (startPictureMarkup.tsx). */
export function loadStartHome(): Promise<unknown> {
  return Promise.all([HomeScreen.load(), DiscoverySurvey.load()]);
}

/**
 * Loads the modules of the Import page as the start page draws it for a New Project pressed on its Home: the
 * workflow's frame and the Import page (the shell draws Import itself, within the frame).
 */
export function loadNewProjectStart(): Promise<unknown> {
  return Promise.all([WorkflowFrame.load(), VideoImport.load()]);
}

/**
 * Starts loading, side by side, the modules of the screen that Home's New Project opens (the workflow's frame, its
 * pages and the Import page): drawn one inside the other, each would otherwise be asked for only once the one around
 * it is in.
 */
export function loadAfterHome(): void {
  for (const part of [WorkflowFrame, WorkflowPages, VideoImport]) void part.load().catch(() => undefined);
}

/**
 * Drawn with Home, in the task that draws it (its markup taken over, or drawn anew), before any later input reaches
 * it: a button pressed on the start page's Home before the interface took it over is pressed on it now.
 */
function HomeDrawn() {
  useLayoutEffect(() => takeOverStartMarkup("home", document), []);
  return null;
}

/**
 * Drawn with the Import page of an open project, in the task that draws it: a control pressed on the start page's
 * Import page (opened there by New Project) before the interface took it over is pressed on it now, in the project
 * made for it.
 */
function ImportDrawn() {
  useLayoutEffect(() => takeOverStartMarkup("new-project", document), []);
  return null;
}

/** Whether the screen of the gate draws at once (its module is in). */
function screenLoaded(gate: Gate): boolean {
  const screens: Partial<Record<Gate, { loaded(): boolean }>> = {
    verify: EmailVerificationScreen,
    onboarding: Onboarding,
    home: HomeScreen,
    frame: WorkflowFrame,
  };
  return screens[gate]?.loaded() ?? true;
}

export function Shell() {
  const { user, loading } = useAuth();
  const status = useAccountStatus();
  const project = useProject();
  const { page, show } = useNavigation();
  const [version, setVersion] = useState("");
  const [surveyOpen, setSurveyOpen] = useState(false);
  const [workflow, setWorkflow] = useState<WorkflowState>(EMPTY_WORKFLOW);
  const insideHost = isInsideHost();
  const uid = user?.uid ?? null;
  // Read on every render; `bumpOnboarded` re-renders after the shell itself changed the key.
  const [, setOnboardedVersion] = useState(0);
  const bumpOnboarded = useCallback(() => setOnboardedVersion((n) => n + 1), []);
  const onboarded = uid !== null && localStore.get(onboardedKey(uid)) === "true";
  useOnboardedRecheck(uid, onboarded, bumpOnboarded);
  const ai = useAiSettingsStore(onboarded);

  const resetWorkflow = useCallback(() => setWorkflow(EMPTY_WORKFLOW), []);
  const actions = useProjectActions({ resetWorkflow, setWorkflow, show });
  useWindowCommands(project, actions, show);
  const quit = useQuitGuard(project, insideHost);

  // New Project pressed on the start page's Home before the interface took it over: the start page shows the Import
  // page as the first drawing draws it while the project is being made, and the project is made now. The frame stands
  // while it is (the checks, answered meanwhile, lead to Home: no project yet), unless they lead elsewhere (the
  // sign-in, the onboarding); a project that cannot be made is said so, on Home.
  const [making, setMaking] = useState(useStartsOnNewProject());
  const [madeFolder, setMadeFolder] = useState<string | null>(null);
  const makeStarted = useRef(false);
  const { createUntitled } = project;
  useEffect(() => {
    if (!making || makeStarted.current) return;
    makeStarted.current = true;
    createUntitled().then(
      (info) => {
        setMadeFolder(info.cache_folder);
        resetWorkflow();
        show("import");
        setMaking(false);
      },
      (error: unknown) => {
        console.error("createUntitled failed:", error);
        setMaking(false);
        window.alert(`Couldn't create a new project:\n${errorText(error)}`);
      },
    );
  }, [making, createUntitled, resetWorkflow, show]);

  useEffect(() => {
    if (!insideHost) return;
    let active = true;
    getHardware().catch((error: unknown) => console.error("[Reelvane] hardware prefetch failed:", error));
    getCudaStatus().catch((error: unknown) => console.error("[Reelvane] CUDA status prefetch failed:", error));
    getVersion().then(
      (text) => active && setVersion(typeof text === "string" ? text : ""),
      (error: unknown) => {
        console.error("[App] version:", error);
        if (active) setVersion("");
      },
    );
    return () => {
      active = false;
    };
  }, [insideHost]);

  useEffect(() => onWindowEvent(WindowEvent.discoverySurvey, () => setSurveyOpen(true)), []);

  const completeOnboarding = async (result: OnboardingResult): Promise<boolean> => {
    if (uid === null) return false;
    try {
      // Written in this order; a refused write means the setup is not recorded.
      window.localStorage.setItem(LocalKey.aiMode, result.mode ?? "local");
      window.localStorage.setItem(onboardedKey(uid), "true");
    } catch (error) {
      console.error("[App] could not persist onboarding completion:", error);
      return false;
    }
    ai.takeOver(result);
    bumpOnboarded();
    void sendProductEvent("onboarding_completed", { aiMode: result.mode ?? "local" }, newRunId());
    return true;
  };

  const onSourceChosen = (path: string, _second: null, specs: VideoSpecs) => {
    setWorkflow((w) => ({
      ...w,
      resumeNotice: null,
      sourcePath: path,
      specs,
      probeError: null,
      pipelineComplete: false,
      clips: [],
      renderedPath: null,
    }));
    // The source written into the session marks the project changed (the native side's mark).
    const cacheFolder = project.current?.cache_folder;
    if (cacheFolder) {
      trackProjectWrite(invokeCommand("set_source_video_path", { cacheFolder, path })).catch((error: unknown) =>
        console.error("set_source_video_path failed:", error),
      );
    }
    show("style");
  };
  useSourceSpecs(page, workflow, setWorkflow);

  const onStyleChosen = (settings: StyleSettings) => {
    storeTranscriptionLanguage(settings.transcriptionLanguage);
    setWorkflow((w) => ({ ...w, style: settings }));
    show("processing");
  };
  let pageContent: ReactNode = undefined;
  // The project made for a New Project pressed on the start page keeps the page drawn while it was being made.
  const importKey = project.current && project.current.cache_folder !== madeFolder ? project.current.cache_folder : "";
  if (page === "import") {
    // One page per project: nothing the page read or was given in another project shows in this one.
    pageContent = (
      <VideoImport
        key={importKey}
        resumeNotice={workflow.resumeNotice}
        existingSourcePath={workflow.sourcePath}
        onContinue={onSourceChosen}
      />
    );
  } else if (page === "style") {
    // A project entered from a file knows only its source's path: the page waits until its video's length is read.
    pageContent = workflow.specs ? (
      <StyleSelect
        videoDuration={workflow.specs.duration}
        initialLanguage={readTranscriptionLanguage()}
        previous={workflow.style}
        onContinue={onStyleChosen}
      />
    ) : (
      <MissingSpecs page={page} workflow={workflow} setWorkflow={setWorkflow} show={show} />
    );
  }

  const statusKnown = uid !== null && !status.loading;
  const processing = project.current !== null && page === "processing";
  useEffect(() => {
    reportSurveyContext({ userId: uid, statusKnown, emailVerified: status.emailVerified, onboarded, processing });
  }, [uid, statusKnown, status.emailVerified, onboarded, processing]);

  const shownName = project.current ? projectName(project.current) : UNTITLED_NAME;
  // Mounted with every screen: the quit guard must stay reachable wherever the close request comes from.
  const quitDialog = (
    <CloseProjectDialog
      open={quit.open}
      projectName={shownName}
      hasUnsavedChanges={holdsWork(project)}
      action="close"
      onChoice={(c) => void quit.onChoice(c)}
    />
  );
  const survey = (
    <Suspense fallback={null}>
      <DiscoverySurvey
        open={surveyOpen}
        user={user}
        appVersion={version || APP_VERSION}
        onClose={() => setSurveyOpen(false)}
      />
    </Suspense>
  );

  const facts = {
    authLoading: loading,
    signedIn: user !== null,
    statusLoading: status.loading,
    emailVerified: status.emailVerified,
    onboarded,
    projectKnown: project.known,
    hasProject: project.current !== null,
    enteringRestored: actions.enteringRestored,
  };
  const checked = gateOf(facts);
  // A start the note says is signed in and onboarded, with no project to reopen, is taken for one while the checks
  // above are still being read: Home from the first drawing (the start page's markup of it, taken over in place), and
  // the project made or opened there. Once they answer, the gate leads where they lead (the sign-in, the onboarding).
  const [seeded, setSeeded] = useState(useStartsOnHome());
  let gate =
    seeded && checked === "none"
      ? gateOf({
          ...facts,
          authLoading: false,
          signedIn: true,
          statusLoading: false,
          onboarded: true,
          projectKnown: true,
        })
      : checked;
  if (making && (gate === "none" || gate === "home")) gate = "frame";
  useEffect(() => {
    if (seeded && checked !== "none") setSeeded(false);
  }, [seeded, checked]);
  // Once someone is signed in, the screens after the sign-in follow: what they show loads after the first screen.
  useEffect(() => {
    if (uid !== null || seeded) markDeferredPartsNeeded();
  }, [uid, seeded]);
  // A screen whose module is not in yet is drawn once it is, and the screen before it stays until then: the gate
  // shown lags behind (a transition, which keeps what is shown while the next screen suspends).
  const laggingGate = useDeferredValue(gate);
  const shownGate = screenLoaded(gate) ? gate : laggingGate;
  useCollectAfterProject(shownGate);
  // Only what the checks settled on is noted for the next start.
  useStartNote(seeded ? "none" : shownGate, user?.email ?? null);
  // Another screen drawn first: what was pressed on the start page's Home is not pressed anywhere.
  useLayoutEffect(() => {
    if (shownGate !== "none" && shownGate !== "home") takeOverStartMarkup("home", null);
    if (shownGate !== "none" && shownGate !== "frame") takeOverStartMarkup("new-project", null);
  }, [shownGate]);
  // No screen yet (the sign-in service, the account or the open project still being read): Home's backdrop, as the
  // start page showed it to someone who may be signed in, rather than an empty window. While the start reopens the
  // last saved project (or a page loaded again takes one up), until its page shows, the backdrop says which.
  const restoredFile =
    actions.enteringRestored && project.restored && !project.restored.untitled ? project.restored.path : null;
  const openingFile = project.reopening ?? restoredFile;
  let screen: ReactNode =
    openingFile === null ? (
      <div className="start-backdrop" data-testid="start-backdrop" aria-hidden="true" />
    ) : (
      <div className="start-backdrop start-opening" data-testid="start-backdrop">
        <p role="status">{`Opening ${projectFileName(openingFile)}…`}</p>
      </div>
    );
  if (shownGate === "sign-in")
    screen = (
      <ErrorBoundary key="sign-in">
        <SignInScreen />
      </ErrorBoundary>
    );
  else if (shownGate === "verify")
    screen = (
      <ErrorBoundary key="verify">
        <EmailVerificationScreen />
      </ErrorBoundary>
    );
  else if (shownGate === "onboarding")
    screen = (
      <div className="onboarding-page">
        <ErrorBoundary key="onboarding">
          <Onboarding onComplete={completeOnboarding} />
        </ErrorBoundary>
      </div>
    );
  else if (shownGate === "home") {
    screen = (
      <>
        <ErrorBoundary key="home">
          <HomeScreen
            beforeAdopt={actions.beforeAdopt}
            onNewProject={() => {
              resetWorkflow();
              show("import");
            }}
          />
          <HomeDrawn />
        </ErrorBoundary>
        {survey}
      </>
    );
  } else if (shownGate === "frame") {
    const pageBody =
      pageContent ??
      (hasWorkflowPage(page) ? (
        <WorkflowPages page={page} workflow={workflow} setWorkflow={setWorkflow} show={show} />
      ) : undefined);
    screen = (
      <>
        <ErrorBoundary key="frame">
          <WorkflowFrame
            page={page}
            version={version}
            signedIn={user !== null}
            workflow={workflow}
            onShow={show}
            onHelp={() => dispatchWindowEvent(WindowEvent.openHelpSupport)}
            content={pageBody === undefined ? undefined : <Suspense fallback={null}>{pageBody}</Suspense>}
          />
          {page === "import" && !making && <ImportDrawn />}
        </ErrorBoundary>
        <CloseProjectDialog
          open={actions.actionDialogOpen}
          projectName={shownName}
          hasUnsavedChanges={holdsWork(project)}
          action={actions.pendingAction ?? "close"}
          onChoice={(c) => void actions.onActionChoice(c)}
        />
        {survey}
      </>
    );
  }
  return (
    <AiSettingsProvider store={ai}>
      <Suspense fallback={null}>{screen}</Suspense>
      {quitDialog}
      <HelpSupportDialog />
      <AboutDialog />
      <ShortcutsDialog />
      <UninstallController />
      <UpdateBanner />
      {/* Once the page knows which project came through the reload. */}
      {project.known && <ReloadNotice projectKept={project.current !== null} />}
    </AiSettingsProvider>
  );
}
