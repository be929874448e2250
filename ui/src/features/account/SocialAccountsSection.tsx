// The Settings section "social": the user's YouTube connection.

import { CircleNotch } from "@phosphor-icons/react/dist/csr/CircleNotch";
import { YoutubeLogo } from "@phosphor-icons/react/dist/csr/YoutubeLogo";
import { useCallback, useEffect, useRef, useState } from "react";
import { ask, invokeCommand } from "../../bridge";
import type { YoutubeStatus } from "../../bridge/records";
import { WindowEvent, dispatchWindowEvent } from "../../state/windowEvents";
import { SettingsSectionHeader } from "../../components/settingsBlocks";
import "./account.css";
import { errorText } from "../../components/errorText";

const NOT_CONNECTED: YoutubeStatus = { connected: false, channel_id: null, channel_title: null };

export function SocialAccountsSection() {
  const [status, setStatus] = useState<YoutubeStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const readStatus = useCallback(async () => {
    try {
      const value = await invokeCommand("get_youtube_status");
      if (mounted.current) setStatus(value);
    } catch (failure) {
      console.error("[settings] get_youtube_status failed:", failure);
      if (mounted.current) setStatus(NOT_CONNECTED);
    }
  }, []);
  useEffect(() => void readStatus(), [readStatus]);

  const connect = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      setStatus(await invokeCommand("start_youtube_oauth"));
      dispatchWindowEvent(WindowEvent.youtubeStatusChanged);
    } catch (failure) {
      const text = errorText(failure);
      if (text !== "Cancelled.") setError(text);
    } finally {
      setBusy(false);
    }
  };

  const disconnect = async () => {
    if (busy) return;
    const yes = await ask("Disconnect your YouTube account from Reelvane? You can reconnect anytime.", {
      title: "Disconnect YouTube",
      kind: "warning",
    }).catch(() => false);
    if (!yes) return;
    setBusy(true);
    setError(null);
    try {
      await invokeCommand("disconnect_youtube");
      await readStatus();
      dispatchWindowEvent(WindowEvent.youtubeStatusChanged);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  let action;
  if (status?.connected) {
    action = (
      <button type="button" className="btn-secondary" disabled={busy} onClick={() => void disconnect()}>
        {busy ? "..." : "Disconnect"}
      </button>
    );
  } else if (busy) {
    action = (
      <span className="account-actions">
        <button type="button" className="btn-primary" disabled>
          <CircleNotch size={14} className="update-spin" /> Connecting…
        </button>
        <button
          type="button"
          className="btn-secondary"
          onClick={() =>
            void invokeCommand("cancel_youtube_oauth").catch((failure: unknown) =>
              console.error("cancel_youtube_oauth failed:", failure),
            )
          }
        >
          Cancel
        </button>
      </span>
    );
  } else {
    action = (
      <button type="button" className="btn-primary" onClick={() => void connect()}>
        Connect
      </button>
    );
  }

  return (
    <section data-testid="social-section">
      <SettingsSectionHeader
        title="Social accounts"
        sub="Connect your social platforms so Reelvane can post clips directly. Tokens stay in your system keyring. They never reach our servers."
      />
      <div className="account-card">
        <span className="account-youtube">
          <YoutubeLogo size={22} weight="fill" />
        </span>
        <span className="account-card-text">
          <strong>YouTube</strong>
          <span>
            {status === null ? (
              "Checking…"
            ) : status.connected ? (
              <>
                Connected as <b>{status.channel_title}</b>
              </>
            ) : (
              "Not connected"
            )}
          </span>
        </span>
        {action}
      </div>
      {error && (
        <div className="account-error" role="alert">
          {error}
        </div>
      )}
      <p className="account-note">
        OAuth tokens are encrypted in your system keyring. Reelvane calls each platform's API directly from your
        computer. Your videos and tokens never pass through our servers.
      </p>
    </section>
  );
}
