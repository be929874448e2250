"""Errors that travel between the clip-finding worker's modules."""


class ProviderHttpError(Exception):
    """A provider refused a request: provider label, HTTP status, message and an optional reason code."""

    def __init__(self, provider, status, message, reason=None, retry_after=None):
        super().__init__("{} HTTP {}: {}".format(provider, status, message))
        self.provider = provider
        self.status = status
        self.message = message
        self.reason = reason
        self.retry_after = retry_after  # the answer's Retry-After header, when it had one


class ProviderUserError(RuntimeError):
    """A provider failure told in words the user can act on.

    Keeps what the failure code needs: the HTTP status, the reason code, whether the account's credit is
    exhausted, and whether the failure was an HTTP refusal at all.
    """

    def __init__(self, text, status=None, reason=None, quota_exhausted=False, http_failure=False):
        super().__init__(text)
        self.status = status
        self.reason = reason
        self.quota_exhausted = quota_exhausted
        self.http_failure = http_failure


class RateLimitWaitTooLong(ProviderUserError):
    """The provider asks for a wait longer than the worker will sleep; no further section is tried."""


class LocalPromptSizingError(Exception):
    """A local-model failure with its fixed code (the text already ends with the code)."""

    def __init__(self, text, code="local_context_unfit"):
        super().__init__(text)
        self.code = code
