// The parts of the error-report service's library that reporting.ts uses, as one module that is loaded only when
// reporting is on.

export { addBreadcrumb, captureException, init, setUser } from "@sentry/react";
