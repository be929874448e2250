// The shell: the gate that decides which screen shows, the workflow frame, and the window-wide listeners (menu,
// close key, quit guard, survey). Gate, first match wins: the sign-in store still loading (nothing); no user
// (sign-in); an address the account service says is not verified (verification); not onboarded on this
// computer (onboarding); no project (home); else the workflow frame. Once onboarded, the shell re-checks the
// prerequisites; it holds the AI settings in effect, which every screen below it reads from their context.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { currentWindow, getVersion, invokeCommand, isInsideHost, openUrl, saveDialog } from "../bridge";
import { NativeEvent } from "../bridge/events";
import { APP_VERSION, FAQ_URL } from "../config/settings";
import { useAccountStatus, useAuth } from "../features/auth/auth-context";
import { EmailVerificationScreen } from "../features/auth/EmailVerificationScreen";
import { SignInScreen } from "../features/auth/SignInScreen";
import { AiSettingsProvider, useAiSettingsStore } from "../features/ai/ai-settings-context";
import { getCudaStatus, getHardware } from "../features/ai/pageCaches";
import { sendProductEvent, newRunId } from "../features/analytics/productEvents";
import { ErrorBoundary } from "../features/crash/ErrorBoundary";
import { Onboarding, type OnboardingResult } from "../features/onboarding/Onboarding";
import { HomeScreen } from "../features/home/HomeScreen";
import { CloseProjectDialog, type CloseChoice } from "../features/projects/CloseProjectDialog";
import { PROJECT_FILTER, withProjectExtension } from "../features/projects/projectFile";
import { useProject } from "../features/projects/project-store";
import { AboutDialog, ShortcutsDialog } from "../features/about/AboutDialog";
import { UninstallController } from "../features/about/UninstallDialog";
import { VideoImport, type VideoSpecs } from "../features/import/VideoImport";
import { StyleSelect } from "../features/style/StyleSelect";
import { readTranscriptionLanguage, storeTranscriptionLanguage, type StyleSettings } from "../features/style/styleRules";
import { HelpSupportDialog } from "../features/support/HelpSupportDialog";
import { DiscoverySurvey } from "../features/survey/DiscoverySurvey";
import { UpdateBanner } from "../features/update/UpdateBanner";
import { useOptionalUpdate } from "../features/update/update-context";
import { reportSurveyContext } from "../features/survey/surveyState";
import { LocalKey, onboardedKey } from "../state/keys";
import { holdListener, useNativeEvent } from "../state/listeners";
import { localStore } from "../state/storage";
import { WindowEvent, dispatchWindowEvent, onWindowEvent } from "../state/windowEvents";
import { useOnboardedRecheck } from "./aiView";
import { useNavigation } from "./navigation";
import { holdsWork, useProjectActions } from "./projectActions";
import { WorkflowFrame } from "./WorkflowFrame";
import { WorkflowPages, hasWorkflowPage } from "./WorkflowPages";
import { EMPTY_WORKFLOW, specsOf, type WorkflowState } from "./workflow";
import { errorText } from "../components/errorText";

export function Shell() {
  const { user, loading } = useAuth();
  const status = useAccountStatus();
  const project = useProject();
  const { page, show } = useNavigation();
  const [version, setVersion] = useState("");
  const [surveyOpen, setSurveyOpen] = useState(false);
  const [quitOpen, setQuitOpen] = useState(false);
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
  const latest = useRef({ project, actions });
  latest.current = { project, actions };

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
    // The quit guard: a dirty project keeps the window open and asks.
    const stopClose = holdListener(
      currentWindow().onCloseRequested((event) => {
        const { current, isDirty } = latest.current.project;
        if (current && isDirty) {
          event.preventDefault();
          setQuitOpen(true);
        }
      }),
      "App",
    );
    return () => {
      active = false;
      stopClose();
    };
  }, [insideHost]);

  useEffect(() => onWindowEvent(WindowEvent.discoverySurvey, () => setSurveyOpen(true)), []);

  // The close key: Ctrl or Cmd with W, without Shift or Alt, anywhere in the window.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() !== "w" || !(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey) return;
      event.preventDefault();
      event.stopPropagation();
      latest.current.actions.closeCurrent();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  useNativeEvent(NativeEvent.menu, (id) => {
    const { current } = latest.current.project;
    const a = latest.current.actions;
    switch (id) {
      case "file_new":
        return a.requestProjectAction("new");
      case "file_open":
        return a.requestProjectAction("open");
      case "view_home":
        return a.requestProjectAction("home");
      case "file_save":
        if (!current) return;
        if (current.untitled) void a.promptSaveAs();
        else void a.saveCurrentProject();
        return;
      case "file_save_as":
        if (current) void a.promptSaveAs(current.name);
        return;
      case "file_close":
        return a.closeCurrent();
      case "app_quit":
        void currentWindow()
          .close()
          .catch((error: unknown) => console.error("[close] close failed:", error));
        return;
      case "file_consolidate":
        if (current) {
          invokeCommand("consolidate_project", { path: current.path }).catch((error: unknown) =>
            console.error("[Reelvane] consolidate_project failed:", error),
          );
        }
        return;
      case "view_clip_editor":
        return show("editor");
      case "edit_preferences":
        return dispatchWindowEvent(WindowEvent.openSettings);
      case "help_docs":
        void openUrl(FAQ_URL).catch((error: unknown) => console.error("openUrl failed", error));
        return;
      default:
        return;
    }
  });

  // Relaunching for an update asks the quit question too; the guard resolves with the user's decision.
  const relaunchDecision = useRef<((go: boolean) => void) | null>(null);
  const update = useOptionalUpdate();
  const setRelaunchGuard = update?.setRelaunchGuard;
  useEffect(() => {
    if (!setRelaunchGuard) return;
    setRelaunchGuard(() => {
      const { current, isDirty } = latest.current.project;
      if (!current || !isDirty) return Promise.resolve(true);
      relaunchDecision.current?.(false);
      return new Promise<boolean>((resolve) => {
        relaunchDecision.current = resolve;
        setQuitOpen(true);
      });
    });
    return () => setRelaunchGuard(null);
  }, [setRelaunchGuard]);

  const onQuitChoice = async (choice: CloseChoice) => {
    setQuitOpen(false);
    const relaunching = relaunchDecision.current;
    relaunchDecision.current = null;
    const mayLeave = await saveBeforeLeaving(choice);
    if (relaunching) {
      relaunching(mayLeave);
      return;
    }
    if (!mayLeave) return;
    await currentWindow()
      .destroy()
      .catch((error: unknown) => console.error("[close] destroy failed:", error));
  };

  /**
   * Saves on the user's word before the window goes; false keeps everything as it is. "Don't save" closes the
   * project as closing it would (an untitled one is discarded with its recovery session), so the next start does
   * not offer it back as a crash; a saved project is still the one reopened at the next start.
   */
  const saveBeforeLeaving = async (choice: CloseChoice): Promise<boolean> => {
    if (choice === "cancel") return false;
    const store = latest.current.project;
    if (choice === "discard" && store.current) {
      try {
        await invokeCommand("close_project", { path: store.current.path, discardIfUntitled: true });
      } catch (error) {
        console.error("[close] discard before close failed:", error);
      }
      return true;
    }
    if (choice === "save" && store.current) {
      try {
        if (store.current.untitled) {
          const chosen = await saveDialog({ defaultPath: `${store.current.name}.reelvane`, filters: [PROJECT_FILTER] });
          if (!chosen) return false;
          await store.saveAs(withProjectExtension(chosen));
        } else {
          await store.save();
        }
      } catch (error) {
        console.error("[close] save before close failed:", error);
        window.alert(
          `Couldn't save project:\n${errorText(error)}\n\nThe app will stay open so you don't lose changes.`,
        );
        return false;
      }
    }
    return true;
  };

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
    setWorkflow((w) => ({ ...w, resumeNotice: null, sourcePath: path, specs, probeError: null, pipelineComplete: false, clips: [], renderedPath: null, chosenClips: [] }));
    project.markDirty();
    const cacheFolder = project.current?.cache_folder;
    if (cacheFolder) {
      invokeCommand("set_source_video_path", { cacheFolder, path }).catch((error: unknown) => console.error("set_source_video_path failed:", error));
    }
    show("style");
  };
  // Source specs: the Style and Process pages need the source's specs; a project entered from a file has only its
  // path, so the specs are read here. A reply for another page, path or specs is dropped.
  const probePath = page === "style" || page === "processing" ? workflow.sourcePath : null;
  const specsKnown = workflow.specs !== null;
  useEffect(() => {
    if (probePath === null || specsKnown) return;
    let abandoned = false;
    const unchanged = (w: WorkflowState) => !abandoned && w.sourcePath === probePath && w.specs === null;
    invokeCommand("detect_source", { filePath: probePath }).then(
      (info) => setWorkflow((w) => (unchanged(w) ? { ...w, specs: specsOf(info), probeError: null } : w)),
      (error: unknown) => setWorkflow((w) => (unchanged(w) ? { ...w, probeError: errorText(error) } : w)),
    );
    return () => {
      abandoned = true;
    };
  }, [probePath, specsKnown]);

  const onStyleChosen = (settings: StyleSettings) => {
    storeTranscriptionLanguage(settings.transcriptionLanguage);
    setWorkflow((w) => ({ ...w, style: settings }));
    show("processing");
  };
  let pageContent: ReactNode = undefined;
  if (page === "import") {
    pageContent = <VideoImport resumeNotice={workflow.resumeNotice} existingSourcePath={workflow.sourcePath} onContinue={onSourceChosen} />;
  } else if (page === "style") {
    pageContent = (
      <StyleSelect
        videoDuration={workflow.specs?.duration ?? 0}
        initialLanguage={readTranscriptionLanguage()}
        previous={workflow.style}
        onContinue={onStyleChosen}
      />
    );
  }

  const statusKnown = uid !== null && !status.loading;
  const processing = project.current !== null && page === "processing";
  useEffect(() => {
    reportSurveyContext({ userId: uid, statusKnown, emailVerified: status.emailVerified, onboarded, processing });
  }, [uid, statusKnown, status.emailVerified, onboarded, processing]);

  const projectName = project.current?.name ?? "Untitled";
  // Mounted with every screen: the quit guard must stay reachable wherever the close request comes from.
  const quitDialog = (
    <CloseProjectDialog open={quitOpen} projectName={projectName} hasUnsavedChanges={project.isDirty} action="close" onChoice={(c) => void onQuitChoice(c)} />
  );
  const survey = (
    <DiscoverySurvey open={surveyOpen} user={user} appVersion={version || APP_VERSION} onClose={() => setSurveyOpen(false)} />
  );

  let screen: ReactNode = null;
  if (loading) screen = null;
  else if (!user)
    screen = (
      <ErrorBoundary key="sign-in">
        <SignInScreen />
      </ErrorBoundary>
    );
  else if (status.emailVerified === false)
    screen = (
      <ErrorBoundary key="verify">
        <EmailVerificationScreen />
      </ErrorBoundary>
    );
  else if (status.loading && status.emailVerified === undefined) screen = null;
  else if (!onboarded)
    screen = (
      <div className="onboarding-page">
        <ErrorBoundary key="onboarding">
          <Onboarding onComplete={completeOnboarding} />
        </ErrorBoundary>
      </div>
    );
  else if (!project.current) {
    screen = (
      <>
        <ErrorBoundary key="home">
          <HomeScreen
          onEnterProject={(folder) => {
            if (folder) void actions.enterProject(folder);
            else {
              resetWorkflow();
              show("import");
            }
          }}
          />
        </ErrorBoundary>
        {survey}
      </>
    );
  } else {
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
          content={pageContent ?? (hasWorkflowPage(page) ? <WorkflowPages page={page} workflow={workflow} setWorkflow={setWorkflow} show={show} /> : undefined)}
          />
        </ErrorBoundary>
        <CloseProjectDialog
          open={actions.actionDialogOpen}
          projectName={projectName}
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
      {screen}
      {quitDialog}
      <HelpSupportDialog />
      <AboutDialog />
      <ShortcutsDialog />
      <UninstallController />
      <UpdateBanner />
    </AiSettingsProvider>
  );
}
