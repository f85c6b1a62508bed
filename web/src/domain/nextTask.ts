/**
 * Resolves in a task of its own: a long piece of main-thread work split here lets input, timers
 * and frames run between its halves. A message posted to oneself is not clamped like nested timers.
 */
export function nextTask(): Promise<void> {
  return new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}
