// The Settings section "account": the signed-in user, the sign-in methods with setting or changing a password,
// the product-update e-mail switch, and signing out.

import { SignOut } from "@phosphor-icons/react/dist/csr/SignOut";
import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge";
import type { ProductUpdatesState } from "../../bridge/records";
import { SUPPORT_EMAIL } from "../../config/settings";
import { authBackend, signOutAndClearCredentials, useAuth } from "../auth/auth-context";
import { isAuthServiceError, type AuthBackend } from "../auth/backend";
import { PasswordInput, SettingsRow, SettingsSectionHeader } from "../../components/settingsBlocks";
import "./account.css";

const GOOGLE_PROVIDER = "google.com";

const PASSWORD_ERRORS: Record<string, string> = {
  "auth/requires-recent-login": "For security, sign out and back in via Google before setting a password.",
  "auth/email-already-in-use": "An account already exists for this email with a password. Try signing in directly.",
  "auth/weak-password": "Password too weak. Use at least 8 characters with mixed case and numbers.",
};

function passwordErrorText(error: unknown): string {
  if (isAuthServiceError(error) && PASSWORD_ERRORS[error.code]) return PASSWORD_ERRORS[error.code];
  const message =
    error instanceof Error
      ? error.message
      : typeof error === "object" && error
        ? String((error as { message?: unknown }).message ?? "")
        : "";
  return message || "Couldn't update password.";
}

type Toggle =
  | { kind: "loading" }
  | { kind: "unavailable" }
  | {
      kind: "ready";
      reply: ProductUpdatesState;
      saving: boolean;
      note: "turned_on" | "turned_off" | "save_failed" | null;
    };

function ProductUpdatesToggle() {
  const { user } = useAuth();
  const [state, setState] = useState<Toggle>({ kind: "loading" });

  const load = async () => {
    if (!user) return;
    setState({ kind: "loading" });
    try {
      const token = await user.getIdToken();
      const reply = await invokeCommand("product_updates", { firebaseIdToken: token, enabled: null });
      setState({ kind: "ready", reply, saving: false, note: null });
    } catch {
      setState({ kind: "unavailable" });
    }
  };
  // eslint-disable-next-line react-hooks/exhaustive-deps -- read once per account, not per refreshed user object
  useEffect(() => void load(), [user?.uid]);

  const on = state.kind === "ready" && state.reply.canSend && state.reply.enabled;
  const usable = state.kind === "ready" && state.reply.canSend && !state.saving;
  const toggle = async () => {
    if (state.kind !== "ready" || !usable || !user) return;
    const old = state.reply;
    const wanted = !old.enabled;
    setState({ kind: "ready", reply: old, saving: true, note: null });
    let reply: ProductUpdatesState | null = null;
    try {
      const token = await user.getIdToken();
      reply = await invokeCommand("product_updates", { firebaseIdToken: token, enabled: wanted });
    } catch {
      reply = null;
    }
    if (!reply) setState({ kind: "ready", reply: old, saving: false, note: "save_failed" });
    else if (reply.canSend && reply.enabled !== wanted)
      setState({ kind: "ready", reply, saving: false, note: "save_failed" });
    else
      setState({
        kind: "ready",
        reply,
        saving: false,
        note: reply.canSend ? (reply.enabled ? "turned_on" : "turned_off") : null,
      });
  };

  let hint: React.ReactNode;
  let amber = false;
  if (state.kind === "unavailable") {
    amber = true;
    hint = (
      <>
        Couldn't check right now. Try again.{" "}
        <button type="button" className="account-link" onClick={() => void load()}>
          Try again
        </button>
      </>
    );
  } else if (state.kind === "ready" && !state.reply.canSend) {
    amber = true;
    hint = `We can't send to this address. Write to ${SUPPORT_EMAIL}.`;
  } else if (state.kind === "ready" && state.note === "turned_on") {
    hint = `You'll get Reelvane update emails at ${state.reply.email}.`;
  } else if (state.kind === "ready" && state.note === "turned_off") {
    hint = "You won't get Reelvane update emails. Emails about your account still arrive.";
  } else if (state.kind === "ready" && state.note === "save_failed") {
    amber = true;
    hint = "That didn't save. Check your connection and try again.";
  } else {
    const address = state.kind === "ready" ? state.reply.email : user?.email;
    hint = address
      ? `New versions and fixes, sent to ${address}. No more than a few emails a month.`
      : "New versions and fixes. No more than a few emails a month.";
  }

  return (
    <div className="settings-row">
      <div>
        <div className="settings-row-label" id="product-updates-label">
          Email me product updates
        </div>
        <div className={`settings-row-hint${amber ? " is-amber" : ""}`} id="product-updates-hint" aria-live="polite">
          {hint}
        </div>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-labelledby="product-updates-label"
        aria-describedby="product-updates-hint"
        className={`account-switch${on ? " is-on" : ""}`}
        disabled={!usable}
        onClick={() => void toggle()}
      >
        <span />
      </button>
    </div>
  );
}

/** `backend` carries the password operations (the sign-in service's by default). */
export function AccountSection({ backend = authBackend }: { backend?: AuthBackend }) {
  const { user } = useAuth();
  const [formOpen, setFormOpen] = useState(false);
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<{ kind: "ok" | "err"; text: string } | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  if (!user) return <SettingsSectionHeader title="Account" />;
  const providers = user.providerData.map((p) => p.providerId);
  const googleLinked = providers.includes(GOOGLE_PROVIDER);
  const hasPassword = providers.includes("password");
  const email = user.email ?? "";

  const toggleForm = () => {
    setFormOpen(!formOpen);
    setMessage(null);
    setPassword("");
    setConfirm("");
  };

  const submit = async () => {
    setMessage(null);
    if (password.length < 8) return setMessage({ kind: "err", text: "Password must be at least 8 characters." });
    if (password !== confirm) return setMessage({ kind: "err", text: "Passwords don't match." });
    if (!email) return setMessage({ kind: "err", text: "Account email not available." });
    setSaving(true);
    try {
      if (hasPassword) {
        await backend.updatePassword(password);
        setMessage({ kind: "ok", text: "Password updated." });
      } else {
        await backend.linkCredential(await backend.emailCredential(email, password));
        setMessage({
          kind: "ok",
          text: "Password set. You can now sign in with email + password on any device, no Google needed.",
        });
      }
      setPassword("");
      setConfirm("");
      setTimeout(() => {
        if (!mounted.current) return;
        setFormOpen(false);
        setMessage(null);
      }, 2200);
    } catch (error) {
      setMessage({ kind: "err", text: passwordErrorText(error) });
    } finally {
      setSaving(false);
    }
  };

  return (
    <section data-testid="account-section">
      <SettingsSectionHeader title="Account" />
      <SettingsRow
        label="Signed in as"
        hint={email}
        action={<span className="account-name">{user.displayName ?? ""}</span>}
      />
      <SettingsSectionHeader
        title="Sign-in methods"
        sub="Add a password so you can sign into this account on any device, useful for shared, borrowed, or work-issued PCs where you don't want a Google session."
      />
      <SettingsRow
        label="Google"
        hint={googleLinked ? `Linked: ${email}` : "Not linked"}
        action={
          <span className={`account-pill${googleLinked ? " is-linked" : ""}`}>
            {googleLinked ? "Linked" : "Not linked"}
          </span>
        }
      />
      <SettingsRow
        label="Email + password"
        hint={
          hasPassword
            ? "Sign in with this email + password from any device."
            : "Set a password to enable email-based sign-in on other devices."
        }
        action={
          <button type="button" className="btn-secondary" onClick={toggleForm}>
            {formOpen ? "Cancel" : hasPassword ? "Change password" : "Set a password"}
          </button>
        }
      />
      {formOpen && (
        <form
          className="account-form"
          onSubmit={(event) => {
            event.preventDefault();
            void submit();
          }}
        >
          <p>Your sign-in email will stay {email}. Pick a password you'll remember on a new device.</p>
          <PasswordInput
            placeholder={hasPassword ? "New password" : "New password (8+ characters)"}
            value={password}
            onChange={setPassword}
            autoComplete="new-password"
          />
          <PasswordInput
            placeholder="Confirm password"
            value={confirm}
            onChange={setConfirm}
            autoComplete="new-password"
          />
          {message && <p className={`account-message is-${message.kind}`}>{message.text}</p>}
          <button type="submit" className="btn-primary account-submit" disabled={saving}>
            {saving ? "Saving…" : hasPassword ? "Update password" : "Set password"}
          </button>
        </form>
      )}
      <ProductUpdatesToggle />
      <button type="button" className="account-signout" onClick={() => void signOutAndClearCredentials()}>
        <SignOut size={16} /> Sign out
      </button>
    </section>
  );
}
