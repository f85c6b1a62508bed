// Shows the window so that a build without its front end is visibly one.
window.__PELORY_HOST__ && window.__PELORY_HOST__.invoke('host:window|show').catch(() => {});
