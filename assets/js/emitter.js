/** Named events. Subscribers run in the order they came, and one that throws stops no other. */
export class Emitter {
  #subscribers = new Map();

  /** Returns the function that unsubscribes. */
  on(name, subscriber) {
    this.#subscribers.set(name, [...this.#of(name), subscriber]);
    return () => {
      const others = this.#of(name).filter((other) => other !== subscriber);
      this.#subscribers.set(name, others);
    };
  }

  fire(name, payload) {
    for (const subscriber of this.#of(name)) {
      try {
        subscriber(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  #of(name) {
    return this.#subscribers.get(name) ?? [];
  }
}
