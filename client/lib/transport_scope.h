// The shared transport sends on net_socket and the shared channel times its
// messages by realtime. The client lends them its own socket and clock for
// the span of one scope and puts back what was there when the scope ends, so
// no call leaves a client's socket or time in the server's globals.
#pragma once

class cl_transport_scope_t
{
  public:
    cl_transport_scope_t(int socket, double now);
    ~cl_transport_scope_t();
    cl_transport_scope_t(const cl_transport_scope_t &) = delete;
    cl_transport_scope_t &operator=(const cl_transport_scope_t &) = delete;

  private:
    int saved_socket;
    double saved_time;
};
