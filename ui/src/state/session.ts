// The signed-in user for code outside the views (product events, the survey trigger). The sign-in store keeps
// it current; reading it never loads the sign-in service.

export interface SessionUser {
  readonly uid: string;
  readonly email: string | null;
  getIdToken(forceRefresh?: boolean): Promise<string>;
}

let current: SessionUser | null = null;

export function setSessionUser(user: SessionUser | null): void {
  current = user;
}

export function sessionUser(): SessionUser | null {
  return current;
}
