// Native commands fail with one text. These classifiers turn such a text into a category, a message a person
// understands and, where a report is worth sending, the report's grouping (fingerprint and tags). They read
// only the text (and, for the analysis, the last error code the worker reported) and keep no state.
// One module per kind of failure; this module gathers them for the views.

export { providerDisplayName } from "../ai/providers";
export * from "./report";
export * from "./speechSetup";
export * from "./pipelineFailures";
export * from "./analysisFailures";
export * from "./exportFailures";
export * from "./onlineImportFailures";
export * from "./dialogText";
