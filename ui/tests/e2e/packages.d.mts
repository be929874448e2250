// Types of packages.mjs, which node also runs on its own (ctest's ui_e2e_packages entry).
export declare const APP_PACKAGE: "app";
export declare const MOUNT_PACKAGE: "mount";
export declare const ENTRY: Record<typeof APP_PACKAGE | typeof MOUNT_PACKAGE, string>;
export declare function buildPackages(folder: string): Promise<void>;
export declare function packagesIn(folder: string): boolean;
