// The shell: the gate that decides which screen shows, and the window-wide listeners. Gate, first match wins:
// the sign-in store still loading (nothing), no user (sign-in), an address the account service says is not
// verified (verification), else the signed-in screens.

import { useEffect, useState } from "react";
import { currentWindow, getVersion, isInsideHost } from "../bridge";
import { APP_VERSION } from "../config/settings";
import { useAccountStatus, useAuth } from "../features/auth/auth-context";
import { EmailVerificationScreen } from "../features/auth/EmailVerificationScreen";
import { SignInScreen } from "../features/auth/SignInScreen";
import { FirstScreen } from "../features/start/FirstScreen";
import { DiscoverySurvey } from "../features/survey/DiscoverySurvey";
import { reportSurveyContext } from "../features/survey/surveyState";
import { onboardedKey } from "../state/keys";
import { holdListener } from "../state/listeners";
import { localStore } from "../state/storage";
import { WindowEvent, onWindowEvent } from "../state/windowEvents";

export function Shell() {
  const { user, loading } = useAuth();
  const status = useAccountStatus();
  const [version, setVersion] = useState("");
  const [surveyOpen, setSurveyOpen] = useState(false);
  const insideHost = isInsideHost();
  const uid = user?.uid ?? null;
  const onboarded = uid !== null && localStore.get(onboardedKey(uid)) === "true";

  useEffect(() => {
    if (!insideHost) return;
    let active = true;
    getVersion().then(
      (text) => active && setVersion(typeof text === "string" ? text : ""),
      (error: unknown) => {
        console.error("[App] version:", error);
        if (active) setVersion("");
      },
    );
    const stopClose = holdListener(currentWindow().onCloseRequested(() => {}), "App");
    return () => {
      active = false;
      stopClose();
    };
  }, [insideHost]);

  useEffect(() => onWindowEvent(WindowEvent.discoverySurvey, () => setSurveyOpen(true)), []);

  const statusKnown = uid !== null && !status.loading;
  useEffect(() => {
    reportSurveyContext({ userId: uid, statusKnown, emailVerified: status.emailVerified, onboarded, processing: false });
  }, [uid, statusKnown, status.emailVerified, onboarded]);

  if (loading) return null;
  if (!user) return <SignInScreen />;
  if (status.emailVerified === false) return <EmailVerificationScreen />;
  // The first answer of the account service is awaited before anything else shows.
  if (status.loading && status.emailVerified === undefined) return null;

  return (
    <>
      <FirstScreen insideHost={insideHost} version={version || null} />
      <DiscoverySurvey
        open={surveyOpen}
        user={user}
        appVersion={version || APP_VERSION}
        onClose={() => setSurveyOpen(false)}
      />
    </>
  );
}
