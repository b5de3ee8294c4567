export const who = (x: string) => `shared-module-text ${x}`;
